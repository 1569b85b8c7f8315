#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite_store.h"

namespace corvanta::storage {

// Compact JSON with object members sorted by key at every level; "null" when absent. A map
// holding something JSON cannot express (a NaN or infinite number) gives the empty text.
[[nodiscard]] std::string EncodeMetadata(const std::optional<Metadata>& metadata);

// The map of a JSON object text, every number as a double. Anything else ("null", the empty
// text, an array, broken JSON) gives no map.
[[nodiscard]] std::optional<Metadata> DecodeMetadata(std::string_view text);

}  // namespace corvanta::storage

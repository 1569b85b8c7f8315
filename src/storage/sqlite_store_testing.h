#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "storage/sqlite_store.h"

// Seams for tests only. Program code never calls these.
namespace corvanta::storage {

// What "PRAGMA <name>" reads on the store's own connection (its settings are that
// connection's, invisible to any other), e.g. "synchronous" or "busy_timeout", as text.
[[nodiscard]] Result<std::string> ReadPragmaForTesting(SQLiteStore& store, std::string_view name);

}  // namespace corvanta::storage

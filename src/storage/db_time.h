#pragma once

#include <cstdint>

#include "common/local_time.h"

namespace corvanta::storage {

// An INTEGER read from a date column: seconds since 1970 in UTC, or milliseconds when its
// magnitude exceeds 10^12. Instants outside the years 0000 to 9999 (UTC), which no stored text
// can show, give ZeroTime().
[[nodiscard]] ZonedTime TimeFromUnixInteger(std::int64_t value);

}  // namespace corvanta::storage

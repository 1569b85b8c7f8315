#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/local_time.h"

// The database's text form of times, and the INTEGER values another program may have stored.
namespace corvanta::storage {

// The database's text form of a time, e.g. "2024-03-05 09:07:02.1234+01:00".
[[nodiscard]] std::string FormatDBTime(const ZonedTime& t);
// Reads a stored time text by the accepted forms; unreadable text gives ZeroTime().
[[nodiscard]] ZonedTime ParseDBTime(std::string_view text);

// An INTEGER read from a date column: seconds since 1970 in UTC, or milliseconds when its
// magnitude exceeds 10^12. Instants outside the years 0000 to 9999 (UTC), which no stored text
// can show, give ZeroTime().
[[nodiscard]] ZonedTime TimeFromUnixInteger(std::int64_t value);

}  // namespace corvanta::storage

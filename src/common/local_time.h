#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvanta {

// Nanoseconds counted in 128 bits: 64 bits of nanoseconds reach only the years 1678 to 2261,
// these reach every year a date text can hold (0000 to 9999, with any offset) and far beyond.
// Works with std::chrono like any integer count: durations and sys_days convert to it exactly.
__extension__ using TimeCount = __int128;
using Nanoseconds = std::chrono::duration<TimeCount, std::nano>;
using SysTime = std::chrono::sys_time<Nanoseconds>;

// An instant together with the UTC offset of the zone it was taken or read in.
struct ZonedTime {
  SysTime instant{};  // 1970-01-01 00:00:00 UTC unless set
  std::int32_t offset_seconds = 0;

  // The wall-clock reading in its own zone, as a UTC-based time point.
  [[nodiscard]] SysTime Wall() const { return instant + std::chrono::seconds(offset_seconds); }
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The zero time: year 1, January 1, 00:00:00 UTC, a real instant like any other (so it is also
// what a stored "0001-01-01 00:00:00+00:00" reads as), apart from the default ZonedTime{}.
[[nodiscard]] ZonedTime ZeroTime();

// Now, from the local clock, with the local zone's offset at this instant (TZ honoured).
[[nodiscard]] ZonedTime NowLocal();

// `instant` seen in the local zone (the offset in force at that instant).
[[nodiscard]] ZonedTime InLocalZone(SysTime instant);

// Broken-down wall-clock fields of a ZonedTime (years before 1 are 0, -1, ...).
struct CivilTime {
  std::int64_t year = 1;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};
[[nodiscard]] CivilTime ToCivil(const ZonedTime& t);

// "2024/03/05 09:07:02", the local date and time of log lines.
[[nodiscard]] std::string FormatLogTimestamp(const ZonedTime& t);

}  // namespace corvanta

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvanta {

using Nanoseconds = std::chrono::nanoseconds;
using SysTime = std::chrono::sys_time<Nanoseconds>;

// An instant together with the UTC offset of the zone it was taken or read in.
struct ZonedTime {
  SysTime instant{};
  std::int32_t offset_seconds = 0;

  // The wall-clock reading in its own zone, as a UTC-based time point.
  [[nodiscard]] SysTime Wall() const { return instant + std::chrono::seconds(offset_seconds); }
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The zero time: year 1, January 1, 00:00:00 UTC. SysTime cannot hold year 1, so its
// instant is SysTime::min(); ToCivil (and every format built on it) shows it as year 1.
[[nodiscard]] ZonedTime ZeroTime();

// Now, from the local clock, with the local zone's offset at this instant (TZ honoured).
[[nodiscard]] ZonedTime NowLocal();

// `instant` seen in the local zone (the offset in force at that instant).
[[nodiscard]] ZonedTime InLocalZone(SysTime instant);

// Broken-down wall-clock fields of a ZonedTime.
struct CivilTime {
  std::int64_t year = 1;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};
[[nodiscard]] CivilTime ToCivil(const ZonedTime& t);

// "2024/03/05 09:07:02", the local date and time of log lines.
[[nodiscard]] std::string FormatLogTimestamp(const ZonedTime& t);

}  // namespace corvanta

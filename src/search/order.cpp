/*
 * Splits a nanosecond time point into floored seconds plus nanoseconds, and joins them again.
 */
#include "search/order.h"

namespace corvanta::search {

Instant InstantOf(SysTime t) {
  constexpr TimeCount kBillion = 1'000'000'000;
  const TimeCount ns = t.time_since_epoch().count();
  TimeCount seconds = ns / kBillion;
  TimeCount nanos = ns % kBillion;
  // Division truncates toward zero, so -1 ns gives 0 and -1; borrowing a second makes it -1 and
  // 999999999, keeping memberwise comparison chronological.
  if (nanos < 0) {
    nanos += kBillion;
    --seconds;
  }
  return {static_cast<std::int64_t>(seconds), static_cast<std::int32_t>(nanos)};
}

SysTime ToSysTime(Instant i) {
  return SysTime(Nanoseconds(static_cast<TimeCount>(i.seconds) * 1'000'000'000 + i.nanos));
}

}  // namespace corvanta::search

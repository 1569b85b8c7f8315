/*
 * Turns instants into local-zone times and calendar fields. NowLocal passes the system clock
 * through InLocalZone, which asks the C library for the offset in force at that instant, and
 * FormatLogTimestamp takes its fields from ToCivil.
 */
#include "common/local_time.h"

#include <cstdio>
#include <ctime>

namespace corvanta {

ZonedTime ZeroTime() {
  using namespace std::chrono;
  return ZonedTime{sys_days{year{1} / January / 1}, 0};
}

ZonedTime InLocalZone(SysTime instant) {
  using namespace std::chrono;
  // Rounds toward the past, so an instant before 1970 lands in the right second: -0.5 s becomes
  // -1, not 0.
  const auto secs = floor<seconds>(instant);
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  ::tzset();
  ::localtime_r(&tt, &tm);
  return ZonedTime{instant, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

ZonedTime NowLocal() {
  return InLocalZone(std::chrono::time_point_cast<Nanoseconds>(std::chrono::system_clock::now()));
}

CivilTime ToCivil(const ZonedTime& t) {
  using namespace std::chrono;
  const SysTime wall = t.Wall();
  // Flooring keeps in_day from 0 up to 24 hours even before 1970: a wall time of -1 s gives day -1
  // and 23:59:59.
  const auto day = floor<days>(wall);
  const year_month_day ymd{day};
  const auto in_day = wall - day;
  const auto secs = floor<seconds>(in_day);
  const hh_mm_ss<seconds> hms{secs};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(hms.hours().count());
  c.minute = static_cast<unsigned>(hms.minutes().count());
  c.second = static_cast<unsigned>(hms.seconds().count());
  c.nanosecond = static_cast<std::uint32_t>((in_day - secs).count());
  return c;
}

std::string FormatLogTimestamp(const ZonedTime& t) {
  const CivilTime c = ToCivil(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

}  // namespace corvanta

#include "storage/db_time.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace corvanta::storage {
namespace {

// The instants whose UTC date a stored text can show: years 0000 to 9999.
constexpr SysTime kEarliestWritable{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
constexpr SysTime kPastLatestWritable{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `pos`.
bool ReadFixed(std::string_view s, std::size_t& pos, std::size_t width, int& value) {
  if (s.size() - pos < width) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = s[pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  value = v;
  return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

unsigned DaysInMonth(int year, int month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;
};

// Date "YYYY-MM-DD", then optionally a blank or "T" and "H:MM" or "HH:MM", then optionally
// ":SS" with a fraction ("." or "," and any number of digits, nine kept), then optionally
// "+HH:MM"/"-HH:MM". Taken together these are exactly the texts the nine accepted layouts
// read, and each such text reads the same under the first layout that takes it.
bool ParseFields(std::string_view s, Fields& f) {
  std::size_t pos = 0;
  if (!ReadFixed(s, pos, 4, f.year) || !Expect(s, pos, '-') || !ReadFixed(s, pos, 2, f.month) || !Expect(s, pos, '-') ||
      !ReadFixed(s, pos, 2, f.day)) {
    return false;
  }
  if (f.month < 1 || f.month > 12) return false;
  if (f.day < 1 || static_cast<unsigned>(f.day) > DaysInMonth(f.year, f.month)) return false;
  if (pos == s.size()) return true;

  if (s[pos] != ' ' && s[pos] != 'T') return false;
  ++pos;
  // The hour alone may have one digit.
  if (pos >= s.size() || !IsDigit(s[pos])) return false;
  f.hour = s[pos++] - '0';
  if (pos < s.size() && IsDigit(s[pos])) f.hour = f.hour * 10 + (s[pos++] - '0');
  if (f.hour > 23) return false;
  if (!Expect(s, pos, ':') || !ReadFixed(s, pos, 2, f.minute) || f.minute > 59) return false;
  if (pos == s.size()) return true;

  if (!Expect(s, pos, ':') || !ReadFixed(s, pos, 2, f.second) || f.second > 59) return false;
  if (s.size() - pos >= 2 && (s[pos] == '.' || s[pos] == ',') && IsDigit(s[pos + 1])) {
    ++pos;
    std::uint32_t nanos = 0;
    int kept = 0;
    for (; pos < s.size() && IsDigit(s[pos]); ++pos) {
      if (kept < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
    f.nanos = nanos;
  }
  if (pos == s.size()) return true;

  if (s.size() - pos != 6 || (s[pos] != '+' && s[pos] != '-')) return false;
  const bool negative = s[pos] == '-';
  ++pos;
  int hours = 0, minutes = 0;
  if (!ReadFixed(s, pos, 2, hours) || !Expect(s, pos, ':') || !ReadFixed(s, pos, 2, minutes)) return false;
  // Offsets of 24 hours or 60 minutes occur in the wild and are accepted as written.
  if (hours > 24 || minutes > 60) return false;
  const std::int32_t offset = (hours * 60 + minutes) * 60;
  f.offset = negative ? -offset : offset;
  return true;
}

}  // namespace

ZonedTime ParseDBTime(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Fields f;
  if (!ParseFields(text, f)) return ZeroTime();
  using namespace std::chrono;
  const sys_days date{year{f.year} / month{static_cast<unsigned>(f.month)} / day{static_cast<unsigned>(f.day)}};
  // Every date and offset the text can hold fits SysTime, so every stored time reads as written.
  const SysTime instant =
      SysTime{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second} - seconds{f.offset} + Nanoseconds{f.nanos};
  return ZonedTime{instant, f.offset};
}

ZonedTime TimeFromUnixInteger(std::int64_t value) {
  using namespace std::chrono;
  constexpr std::int64_t kMillisThreshold = 1'000'000'000'000;
  const bool millis = value > kMillisThreshold || value < -kMillisThreshold;
  const SysTime instant = millis ? SysTime{milliseconds{value}} : SysTime{seconds{value}};
  if (instant < kEarliestWritable || instant >= kPastLatestWritable) return ZeroTime();
  return ZonedTime{instant, 0};
}

std::string FormatDBTime(const ZonedTime& t) {
  const CivilTime c = ToCivil(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (c.nanosecond != 0) {
    char frac[16];
    n = std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(c.nanosecond));
    while (frac[n - 1] == '0') --n;
    out.append(frac, static_cast<std::size_t>(n));
  }
  // Offsets are written to the minute; a seconds remainder (historic local mean times) is dropped.
  std::int32_t offset = t.offset_seconds;
  char sign = '+';
  if (offset < 0) {
    sign = '-';
    offset = -offset;
  }
  const std::int32_t minutes = offset / 60;
  int hh = static_cast<int>(minutes / 60);
  int mm = static_cast<int>(minutes % 60);
  // The largest offset a text can hold is read from "24:60"; written as "25:00" it would not read back.
  if (hh == 25 && mm == 0) {
    hh = 24;
    mm = 60;
  }
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, hh, mm);
  out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace corvanta::storage

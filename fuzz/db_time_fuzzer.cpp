// Time texts in the database may have been written by another program. Reading one must never
// crash; a time that was read, written again and read again must be the same instant in the
// same zone; and any time a text can show (built here from the input's bytes: years 0000 to
// 9999, offsets up to 25 hours either way) must survive writing and reading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "storage/sqlite_store.h"

namespace {

using corvanta::SysTime;
using corvanta::ZonedTime;

[[noreturn]] void Finding(const char* what, const std::string& text) {
  std::fprintf(stderr, "finding: %s (\"%s\")\n", what, text.c_str());
  std::abort();
}

// The bytes from `pos` as an integer (zero-padded past the end).
std::uint64_t TakeU64(std::string_view in, std::size_t pos) {
  unsigned char b[8] = {};
  if (pos < in.size()) std::memcpy(b, in.data() + pos, std::min<std::size_t>(8, in.size() - pos));
  std::uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// A time whose wall clock lies anywhere from 0000-01-01 to 9999-12-31 23:59:59.999999999, at
// an offset in whole minutes up to the largest a text can hold ("24:60") either way.
ZonedTime TimeFromBytes(std::string_view in) {
  using namespace std::chrono;
  constexpr std::int64_t kFirstWall = sys_seconds{sys_days{year{0} / 1 / 1}}.time_since_epoch().count();
  constexpr std::int64_t kLastWall = sys_seconds{sys_days{year{10000} / 1 / 1}}.time_since_epoch().count() - 1;
  const auto wall =
      kFirstWall + static_cast<std::int64_t>(TakeU64(in, 0) % static_cast<std::uint64_t>(kLastWall - kFirstWall + 1));
  const auto nanos = static_cast<std::int64_t>(TakeU64(in, 8) % 1'000'000'000);
  const auto offsetMinutes = static_cast<std::int32_t>(TakeU64(in, 16) % (2 * 25 * 60 + 1)) - 25 * 60;
  return ZonedTime{SysTime{seconds{wall - offsetMinutes * 60}} + nanoseconds{nanos}, offsetMinutes * 60};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  namespace storage = corvanta::storage;

  const ZonedTime read = storage::ParseDBTime(in);
  const std::string text = storage::FormatDBTime(read);
  if (read == corvanta::ZeroTime() && text != "0001-01-01 00:00:00+00:00") {
    Finding("the zero time is written oddly", text);
  }
  const ZonedTime again = storage::ParseDBTime(text);
  if (again != read) Finding("a time read from the input does not survive writing and reading", text);
  if (storage::FormatDBTime(again) != text) Finding("writing a time twice gives two texts", text);

  const ZonedTime built = TimeFromBytes(in);
  const std::string builtText = storage::FormatDBTime(built);
  if (storage::ParseDBTime(builtText) != built) Finding("a time does not survive writing and reading", builtText);
  // A reader that ignores the offset is another program writing UTC with "Z".
  if (built.offset_seconds == 0) {
    std::string zulu = builtText.substr(0, builtText.size() - 6) + "Z";
    if (storage::ParseDBTime(zulu) != built) Finding("a UTC text with Z reads as another time", zulu);
  }
  return 0;
}

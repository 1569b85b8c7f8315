#include "storage/instant_key.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "storage/db_time.h"
#include "storage/sqlite_handle.h"

namespace corvanta::storage::sql {
namespace {

// Seconds added to every instant so that the earliest one a stored value can give (year 0 at
// the largest offset a text can hold) counts from zero, and the key's bytes compare as numbers.
constexpr std::int64_t kBias = 62'167'219'200 + 90'000;

// Twelve bytes compared as SQLite compares blobs (memcmp): the biased whole seconds, then the
// nanoseconds, both big-endian.
void ResultKey(sqlite3_context* context, const ZonedTime& t) {
  using namespace std::chrono;
  const auto since = t.instant.time_since_epoch();
  const std::int64_t seconds = floor<std::chrono::seconds>(since).count();
  const auto nanos = static_cast<std::uint32_t>((since - std::chrono::seconds(seconds)).count());
  const auto biased = static_cast<std::uint64_t>(seconds + kBias);
  std::array<unsigned char, 12> key{};
  for (int i = 0; i < 8; ++i) key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(biased >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) key[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(nanos >> (24 - 8 * i));
  sqlite3_result_blob(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

void InstantKeyFunction(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_value* value = args[0];
  switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      ResultKey(context, ParseDBTime(std::string_view(text != nullptr ? text : "", size)));
      return;
    }
    case SQLITE_INTEGER:
      ResultKey(context, TimeFromUnixInteger(sqlite3_value_int64(value)));
      return;
    default:
      sqlite3_result_null(context);
  }
}

}  // namespace

Status RegisterInstantKey(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "instant_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 InstantKeyFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(LastError(db));
  }
  return {};
}

}  // namespace corvanta::storage::sql

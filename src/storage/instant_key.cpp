#include "storage/instant_key.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace corvanta::storage::sql {
namespace {

// Seconds added to every instant so the earliest a text can show (0000-01-01 00:00:00 at the
// largest offset, +24:60) counts from 0 and the latest (9999-12-31 23:59:59 at -24:60) still
// has twelve digits.
constexpr std::int64_t kBias = 62'167'219'200 + 90'000;
// The zero time, year 1, January 1, 00:00:00 UTC, as a key.
constexpr std::string_view kZeroKey = "'000031712400'";
static_assert(-62'135'596'800 + kBias == 31'712'400);

// The key of a text {x} in the layouts of the stored forms with a two-digit hour, no trailing
// "Z" and "." before a fraction, or NULL when it is none of them.
//
// Date and clock are read by unixepoch() from the first 19 characters, after checking what it
// would otherwise let through: a separator other than one blank or "T", an hour of 24, a day
// past the end of its month, and anything but a fraction of at least one digit and an offset
// after the seconds. The offset (hours up to 24, minutes up to 60, as the store reads them) is
// taken off here rather than by unixepoch(), which reads only those up to 14:59.
constexpr std::string_view kTextKey = R"sql(IIF(
    {x} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
    AND (length({x}) = 10
         OR (substr({x}, 11, 1) IN (' ', 'T') AND substr({x}, 12, 2) < '24'
             AND (length({x}) = 16 OR substr({x}, 17, 1) = ':')))
    AND (substr({x}, 9, 2) < '29' OR date(substr({x}, 1, 10), '+0 days') = substr({x}, 1, 10))
    AND (length({x}) <= 19
         OR substr({x}, 20) GLOB '[+-][0-9][0-9]:[0-9][0-9]'
         OR (substr({x}, 20, 1) = '.' AND substr({x}, 21, 1) BETWEEN '0' AND '9'
             AND (ltrim(substr({x}, 21), '0123456789') = ''
                  OR ltrim(substr({x}, 21), '0123456789') GLOB '[+-][0-9][0-9]:[0-9][0-9]')))
    AND (length({x}) < 25 OR substr({x}, -6, 1) NOT IN ('+', '-')
         OR (substr({x}, -5, 2) <= '24' AND substr({x}, -2) <= '60')),
  substr('00000000000' || (unixepoch(substr({x}, 1, 19)) + {bias}
                           - IIF(length({x}) >= 25 AND substr({x}, -6, 1) IN ('+', '-'),
                                 IIF(substr({x}, -6, 1) = '-', -60, 60) * (substr({x}, -5, 2) * 60 + substr({x}, -2)),
                                 0)), -12)
  || IIF(substr({x}, 20, 1) = '.',
         rtrim(substr({x}, 21, min(9, length({x}) - 20 - IIF(length({x}) >= 25 AND substr({x}, -6, 1) IN ('+', '-'), 6, 0))),
               '0'),
         ''),
  NULL))sql";

// The text {x} as the store reads it, in the layouts kTextKey reads: without its last "Z",
// with "." for a comma before the fraction, and with a one-digit hour made two digits.
constexpr std::string_view kWithoutZ =
    R"sql(replace(IIF(substr({x}, -1) = 'Z', substr({x}, 1, length({x}) - 1), {x}), ',', '.'))sql";
constexpr std::string_view kTwoDigitHour =
    R"sql(IIF(substr({x}, 13, 1) = ':', substr({x}, 1, 11) || '0' || substr({x}, 12), {x}))sql";

// Seconds, or milliseconds beyond 10^12 either way, since 1970 (as TimeFromUnixInteger reads
// them); outside the years a text can show, the zero time.
constexpr std::string_view kIntegerKey = R"sql(CASE
    WHEN {x} BETWEEN -1000000000000 AND 1000000000000 THEN
      IIF({x} >= -62167219200 AND {x} < 253402300800, substr('00000000000' || ({x} + {bias}), -12), {zero})
    WHEN {x} >= -62167219200000 AND {x} < 253402300800000 THEN
      substr('00000000000' || (({x} - ({x} % 1000 + 1000) % 1000) / 1000 + {bias}), -12)
      || rtrim(substr('00' || (({x} % 1000 + 1000) % 1000), -3), '0')
    ELSE {zero} END)sql";

// Most stored texts are in the layouts themselves; only the others pay for the second try.
// SQLite's text functions end a text at a NUL character, where the store reads on and finds no
// time.
constexpr std::string_view kKey = R"sql(CASE typeof({x})
  WHEN 'text' THEN coalesce(IIF(instr({x}, char(0)), NULL, coalesce({text}, {normalized text})), {zero})
  WHEN 'integer' THEN {integer}
END)sql";

// `pattern` with each "{name}" replaced by its value.
std::string Fill(std::string_view pattern,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(pattern.size());
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('{');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    for (const auto& [key, value] : values) {
      if (key == name) out.append(value);
    }
    pattern.remove_prefix(close + 1);
  }
  return out;
}

std::string Parenthesized(std::string_view expression) {
  std::string out;
  out.reserve(expression.size() + 2);
  out.append("(").append(expression).append(")");
  return out;
}

}  // namespace

std::string InstantKey(std::string_view column) {
  const std::string bias = std::to_string(kBias);
  const std::string withoutZ = Parenthesized(Fill(kWithoutZ, {{"x", column}}));
  const std::string normalized = Parenthesized(Fill(kTwoDigitHour, {{"x", withoutZ}}));
  return Fill(kKey, {{"x", column},
                     {"text", Fill(kTextKey, {{"x", column}, {"bias", bias}})},
                     {"normalized text", Fill(kTextKey, {{"x", normalized}, {"bias", bias}})},
                     {"integer", Fill(kIntegerKey, {{"x", column}, {"bias", bias}, {"zero", kZeroKey}})},
                     {"zero", kZeroKey}});
}

}  // namespace corvanta::storage::sql

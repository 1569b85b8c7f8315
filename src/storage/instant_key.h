#pragma once

#include <string>
#include <string_view>

namespace corvanta::storage::sql {

// An SQL expression over `column` (a column declared as a date type) whose values sort as the
// instants the store reads from them: TEXT by ParseDBTime (a text it cannot read is the zero
// time), INTEGER by TimeFromUnixInteger. Values that are no time at all (REAL, BLOB, NULL) give
// NULL, which SQLite sorts before every key (after them in a descending order). Equal instants
// give equal keys, whatever their offsets or forms.
//
// Stored times carry the offset of the zone they were written in, so their texts sort as their
// instants only while the offsets agree. SQLite's date functions read most stored forms, but
// also texts the store reads as the zero time ("now", "12:00", 2023-02-29 or 24:00, which they
// carry over into the next day), and they are exact only to the millisecond. The key is
// therefore made from the parts of the text: twelve digits of whole seconds (unixepoch() of the
// date and clock, less the written offset, counted from before the earliest instant a text can
// show), then the fraction's digits without trailing zeros, so that two keys compare as text
// as their instants do, to the nanosecond.
[[nodiscard]] std::string InstantKey(std::string_view column);

}  // namespace corvanta::storage::sql

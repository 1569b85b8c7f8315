#pragma once

#include <sqlite3.h>

#include "common/error.h"

namespace corvanta::storage::sql {

// Registers instant_key(value) on `db`: a key whose order is the order of the instants the
// store reads from a value of a date column (TEXT as ParseDBTime reads it, a text it cannot
// read being the zero time; INTEGER as TimeFromUnixInteger reads it), to the nanosecond, and
// NULL for a value that is no time at all (REAL, BLOB, NULL), which SQLite sorts before every
// key (after them in a descending order). Equal instants give equal keys, whatever their
// offsets or forms.
//
// Stored times carry the offset of the zone they were written in, so their texts sort as their
// instants only while the offsets agree (not across a change to or from daylight saving time,
// or a trip). SQLite's own date functions read other texts than the store does ("now",
// "12:00", 2023-02-29, a comma before the fraction) and are exact only to the millisecond, so
// the key is made by the store's own reader. On the store's connections only, for its own
// statements: never from a trigger or view a database file might bring.
[[nodiscard]] Status RegisterInstantKey(sqlite3* db);

}  // namespace corvanta::storage::sql

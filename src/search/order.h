#pragma once

#include <cstdint>
#include <string_view>

#include "common/local_time.h"

// The orders in which search lists things, kept here only. Both follow the store (see
// storage/sqlite_store.cpp): its messages come oldest first by instant with ties in insertion
// order (rowid), so search's newest first is the exact reverse; its sessions come most recently
// updated first, rows whose update time is no time at all last, ties in insertion order.
namespace corvanta::search {

// An instant as the index keeps it: whole seconds since 1970 (floored) and nanoseconds.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

[[nodiscard]] Instant InstantOf(SysTime t);
[[nodiscard]] SysTime ToSysTime(Instant i);

// Where a message stands in newest-first order. A time the store reads as the zero time
// (unreadable text) is the zero time here too, so such messages come last.
struct MessageKey {
  Instant instant;
  std::int64_t rowid = 0;
};

// True when `a` is listed before `b`: newer instant first, among equal instants the later row.
[[nodiscard]] inline bool NewerFirst(const MessageKey& a, const MessageKey& b) {
  if (a.instant != b.instant) return a.instant > b.instant;
  return a.rowid > b.rowid;
}

// True when no message at or below a row whose running maximum of instants is `bound` can come
// before `key`: every such row is older, or as old and inserted earlier. What lets a newest-
// first walk down the rowids stop early.
[[nodiscard]] inline bool NothingBelowBefore(const Instant& bound, const MessageKey& key) {
  return bound <= key.instant;
}

// Where a session stands in the list of sessions.
struct SessionKey {
  bool isTime = true;  // false for an update time that is no time (NULL, REAL, BLOB)
  Instant updated;
  std::int64_t rowid = 0;
};

[[nodiscard]] inline bool ListedBefore(const SessionKey& a, const SessionKey& b) {
  if (a.isTime != b.isTime) return a.isTime;
  if (a.updated != b.updated) return a.updated > b.updated;
  return a.rowid < b.rowid;
}

}  // namespace corvanta::search

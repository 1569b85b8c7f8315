#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "search/database_reader.h"
#include "search/index_file.h"

// Bringing the index up to the database: batches of the messages after the last indexed rowid,
// each read in one short transaction and then written to the index in one transaction of its own.
namespace corvanta::search {

// The most content one batch holds in memory (one longer message still goes alone): what keeps
// the worker's memory small while it builds an index of a big history.
inline constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

// Whether the index was built from this database as it is now: the messages at its first and
// last indexed rowids are still the same messages. A database replaced by another, rewritten or
// vacuumed (which renumbers rows) fails this; messages added since do not.
[[nodiscard]] Result<bool> IndexMatchesDatabase(Database& database, const SearchIndex& index);

struct BatchOutcome {
  std::size_t indexed = 0;        // messages added to the index by this batch
  bool caughtUp = false;          // nothing left after it
  std::int64_t databaseLast = 0;  // the database's last rowid, as seen
  bool lockedOut = false;         // a read found the database locked: try again later
};

// Reads the next messages, up to kBatchBytes of text, in short read transactions, and indexes them
// in one transaction. Stops reading early when `yield` says so (a search is waiting). A database
// locked before anything was read (SQLITE_BUSY) is an error the caller retries later; nothing is
// written to the index then.
[[nodiscard]] Result<BatchOutcome> IndexNextBatch(Database& database, SearchIndex& index,
                                                  const std::function<bool()>& yield = {});

// The database's last rowid (0 when it has no messages): how many messages there are, as rows are
// never deleted.
[[nodiscard]] Result<std::int64_t> LastMessageRowid(Database& database);

}  // namespace corvanta::search

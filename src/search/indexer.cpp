#include "search/indexer.h"

#include <algorithm>
#include <vector>

#include "search/case_fold.h"
#include "search/database_reader.h"
#include "search/message_query.h"
#include "search/sqlite_util.h"

namespace corvanta::search {
namespace {

// The id of the message at `rowid`, or nothing when there is none.
Result<std::optional<std::string>> IdAt(Database& database, std::int64_t rowid) {
  auto q = database.Prepared("SELECT id FROM messages WHERE rowid = ?1").Use(database.get());
  if (!q) return std::unexpected(q.error());
  if (auto st = q->BindInt64(1, rowid); !st) return std::unexpected(st.error());
  auto rc = q->Step();
  if (!rc) return std::unexpected(rc.error());
  if (*rc == SQLITE_DONE) return std::optional<std::string>();
  std::string id;
  if (auto st = q->ReadText(0, id); !st) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

}  // namespace

Result<std::int64_t> LastMessageRowid(Database& database) {
  auto q = database.Prepared("SELECT max(rowid) FROM messages").Use(database.get());
  if (!q) return std::unexpected(q.error());
  auto rc = q->Step();
  if (!rc) return std::unexpected(rc.error());
  return *rc == SQLITE_ROW ? q->Int64(0) : 0;
}

Result<bool> IndexMatchesDatabase(Database& database, const SearchIndex& index) {
  const IndexMark& mark = index.mark();
  if (mark.count == 0) return true;
  ShortReads& reads = database.reads();
  if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
  {
    auto q = database.Prepared("SELECT id FROM messages ORDER BY rowid LIMIT 1").Use(database.get());
    if (!q) return std::unexpected(q.error());
    auto rc = q->Step();
    if (!rc) return std::unexpected(rc.error());
    std::string id;
    if (*rc != SQLITE_ROW || !q->ReadText(0, id) || id != mark.firstID) return false;
  }
  auto last = IdAt(database, mark.lastRowid);
  if (!last) return std::unexpected(last.error());
  return last->has_value() && **last == mark.lastID;
}

Result<BatchOutcome> IndexNextBatch(Database& database, SearchIndex& index, const std::function<bool()>& yield) {
  BatchOutcome out;
  std::vector<IndexRow> rows;
  std::size_t bytes = 0;
  std::int64_t after = index.mark().lastRowid;
  ShortReads& reads = database.reads();
  reads.Release();  // a fresh snapshot, and the budget from now
  Statement& next =
      database.Prepared("SELECT rowid, id, timestamp, content FROM messages WHERE rowid > ?1 ORDER BY rowid");
  // Several short read transactions fill one write transaction: FTS5 writes a segment per
  // commit, and segments of a megabyte or two cost far less to merge than many small ones.
  for (bool more = true; more;) {
    if (auto st = reads.Hold(); !st) {
      if (rows.empty() || !IsBusy(st.error())) return std::unexpected(st.error());
      out.lockedOut = true;
      break;
    }
    more = false;
    {
      auto lastRowid = LastMessageRowid(database);
      if (!lastRowid) {
        if (rows.empty() || !IsBusy(lastRowid.error())) return std::unexpected(lastRowid.error());
        out.lockedOut = true;
        break;
      }
      out.databaseLast = *lastRowid;
      auto q = next.Use(database.get());
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindInt64(1, after); !st) return std::unexpected(st.error());
      for (;;) {
        if (bytes >= kBatchBytes) break;
        if (!rows.empty() && reads.Spent()) {
          more = true;
          break;
        }
        auto rc = q->Step();
        if (!rc) return std::unexpected(rc.error());
        if (*rc == SQLITE_DONE) break;
        IndexRow& row = rows.emplace_back();
        row.rowid = q->Int64(0);
        after = row.rowid;
        (void)q->ReadText(1, row.id);
        ZonedTime t;
        if (!q->ReadTime(2, t)) t = ZeroTime();
        row.instant = InstantOf(t.instant);
        // Folded straight from SQLite's buffer: the content is never copied as it was.
        FoldCaseInto(ColumnText(next.raw(), 3), row.folded);
        // FTS5's trigram tokenizer ends a text at a NUL. A blank in its place keeps the rest
        // indexed and adds only trigrams no query asks for (queries split at blanks and drop
        // trigrams with a NUL).
        std::replace(row.folded.begin(), row.folded.end(), '\0', ' ');
        bytes += row.folded.size() + 64;
      }
    }
    reads.Release();
    // A search waiting is answered before the batch grows further.
    if (more && yield && yield()) break;
  }
  if (auto st = index.Append(rows); !st) return std::unexpected(Error::Wrap(kIndexErrorContext, st.error()));
  out.indexed = rows.size();
  out.caughtUp = !out.lockedOut && index.mark().lastRowid >= out.databaseLast;
  return out;
}

}  // namespace corvanta::search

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
Result<std::optional<std::string>> IdAt(sqlite3* database, std::int64_t rowid) {
  Statement byRowid("SELECT id FROM messages WHERE rowid = ?1");
  auto q = byRowid.Use(database);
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

Result<std::int64_t> LastMessageRowid(sqlite3* database) {
  Statement last("SELECT max(rowid) FROM messages");
  auto q = last.Use(database);
  if (!q) return std::unexpected(q.error());
  auto rc = q->Step();
  if (!rc) return std::unexpected(rc.error());
  return *rc == SQLITE_ROW ? q->Int64(0) : 0;
}

Result<bool> IndexMatchesDatabase(sqlite3* database, const SearchIndex& index) {
  const IndexMark& mark = index.mark();
  if (mark.count == 0) return true;
  ShortReads reads(database);
  if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
  Statement first("SELECT id FROM messages ORDER BY rowid LIMIT 1");
  {
    auto q = first.Use(database);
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

Result<BatchOutcome> IndexNextBatch(sqlite3* database, SearchIndex& index) {
  BatchOutcome out;
  std::vector<IndexRow> rows;
  {
    ShortReads reads(database);
    if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
    auto lastRowid = LastMessageRowid(database);
    if (!lastRowid) return std::unexpected(lastRowid.error());
    out.databaseLast = *lastRowid;
    Statement next("SELECT rowid, id, timestamp, content FROM messages WHERE rowid > ?1 ORDER BY rowid");
    auto q = next.Use(database);
    if (!q) return std::unexpected(q.error());
    if (auto st = q->BindInt64(1, index.mark().lastRowid); !st) return std::unexpected(st.error());
    std::size_t bytes = 0;
    out.caughtUp = true;
    for (;;) {
      // Within the read budget and the memory bound, but always at least one row.
      if (!rows.empty() && (reads.Spent() || bytes >= kBatchBytes)) {
        out.caughtUp = false;
        break;
      }
      auto rc = q->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SQLITE_DONE) break;
      IndexRow& row = rows.emplace_back();
      row.rowid = q->Int64(0);
      (void)q->ReadText(1, row.id);
      ZonedTime t;
      if (!q->ReadTime(2, t)) t = ZeroTime();
      row.instant = InstantOf(t.instant);
      // Folded straight from SQLite's buffer: the content is never copied as it was.
      const std::string_view content = ColumnText(next.raw(), 3);
      FoldCaseInto(content, row.folded);
      // FTS5's trigram tokenizer ends a text at a NUL. A blank in its place keeps the rest
      // indexed and adds only trigrams no query asks for (queries split at blanks and drop
      // trigrams with a NUL).
      std::replace(row.folded.begin(), row.folded.end(), '\0', ' ');
      bytes += row.folded.size() + 64;
    }
  }
  if (auto st = index.Append(rows); !st) return std::unexpected(Error::Wrap(kIndexErrorContext, st.error()));
  out.indexed = rows.size();
  if (!rows.empty() && rows.back().rowid < out.databaseLast) out.caughtUp = false;
  return out;
}

}  // namespace corvanta::search

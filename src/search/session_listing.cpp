/*
 * Lists stored sessions a page at a time and fetches one-line starts of first user messages. A
 * listing walks the table for one small sort key per session, orders the keys as far as the page's
 * end, then reads title and preview for the page's rows alone. Statements come from the Database,
 * whose ShortReads is held before each read so that a long walk is split into short transactions.
 * The abandon callback is polled between steps, and a true answer ends the call with an error and
 * no partial result.
 */
#include "search/session_listing.h"

#include <algorithm>
#include <limits>

#include "search/database_reader.h"
#include "search/order.h"
#include "search/snippet.h"
#include "search/sqlite_util.h"

namespace corvanta::search {
namespace {

using storage::sql::Query;

// Carries SQLite's own interrupt code, so IsInterrupt answers true here just as for a statement
// stopped midway.
Error Interrupted() { return Error("search superseded", ErrorDomain::kSQLite, SQLITE_INTERRUPT); }

// A few hundred characters are read of a first message: enough for its preview, however long
// the message is.
constexpr const char* kFirstUserMessage =
    "SELECT substr(content, 1, 400) FROM messages WHERE session_id = ?1 AND role = 'user' ORDER BY rowid LIMIT 1";

std::optional<ZonedTime> TimeOrNothing(const Query& q, int column) {
  ZonedTime t;
  if (!q.ReadTime(column, t)) return std::nullopt;
  return t;
}

Result<std::string> FirstUserMessageOf(Statement& first, sqlite3* database, std::string_view sessionID) {
  auto q = first.Use(database);
  if (!q) return std::unexpected(q.error());
  if (auto st = q->BindText(1, sessionID); !st) return std::unexpected(st.error());
  auto rc = q->Step();
  if (!rc) return std::unexpected(rc.error());
  // A session without a user message is a normal case: it gives an empty string, not an error.
  if (*rc == SQLITE_DONE) return std::string();
  // The column view lasts only until the statement steps or resets, so the preview is built into
  // its own string while q is still alive.
  return OneLinePreview(ColumnText(first.raw(), 0));
}

}  // namespace

Result<SessionPage> ListSessionsPage(Database& db, std::int64_t offset, std::int64_t limit,
                                     const std::function<bool()>& abandon) {
  sqlite3* database = db.get();
  SessionPage page;
  if (offset < 0) offset = 0;
  // Every session's place, read in short transactions.
  std::vector<SessionKey> keys;
  ShortReads& reads = db.reads();
  Statement& times = db.Prepared("SELECT rowid, updated_at FROM sessions WHERE rowid > ?1 ORDER BY rowid");
  // Rowids can be negative, so starting at 0 would miss sessions.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (bool more = true; more;) {
    more = false;
    if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
    {
      auto q = times.Use(database);
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindInt64(1, after); !st) return std::unexpected(st.error());
      for (;;) {
        if (abandon && abandon()) return std::unexpected(Interrupted());
        auto rc = q->Step();
        if (!rc) return std::unexpected(rc.error());
        if (*rc == SQLITE_DONE) break;
        after = q->Int64(0);
        const std::optional<ZonedTime> t = TimeOrNothing(*q, 1);
        // The flag keeps a session without a readable time apart from one whose time equals the
        // default Instant.
        keys.push_back({t.has_value(), t ? InstantOf(t->instant) : Instant{}, after});
        // Checked after the key is stored, so each round that finds a row moves forward by at
        // least one.
        if (reads.Spent()) {
          more = true;
          break;
        }
      }
    }
    // The query's scope has ended before the release. The next round binds the last rowid seen: a
    // walk paused at 500 resumes with the first rowid above 500.
    if (more) reads.Release();
  }
  page.total = static_cast<std::int64_t>(keys.size());
  if (offset >= page.total || limit == 0) return page;
  // A negative limit means all the rest. With 95 sessions, offset 90 and limit 20, end is min(95,
  // 110) = 95, a page of five.
  const std::int64_t end = limit < 0 ? page.total : std::min(page.total, offset + limit);
  const auto endIt = keys.begin() + end;
  // Keys before the offset must be ordered too, as they decide where the page starts: offset 40
  // and limit 20 sort the first 60 places.
  std::partial_sort(keys.begin(), endIt, keys.end(), ListedBefore);

  Statement& row = db.Prepared("SELECT id, title, updated_at FROM sessions WHERE rowid = ?1");
  Statement& first = db.Prepared(kFirstUserMessage);
  for (auto it = keys.begin() + offset; it != endIt; ++it) {
    if (abandon && abandon()) return std::unexpected(Interrupted());
    if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
    SessionSummary s;
    {
      auto q = row.Use(database);
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindInt64(1, it->rowid); !st) return std::unexpected(st.error());
      auto rc = q->Step();
      if (!rc) return std::unexpected(rc.error());
      // The page then holds one session fewer, while total still counts it.
      if (*rc == SQLITE_DONE) continue;  // gone meanwhile (not by this program)
      (void)q->ReadText(0, s.id);
      (void)q->ReadText(1, s.title);
      s.updatedAt = TimeOrNothing(*q, 2).value_or(ZeroTime());
    }
    auto preview = FirstUserMessageOf(first, database, s.id);
    if (!preview) return std::unexpected(preview.error());
    s.firstUserMessage = std::move(*preview);
    page.sessions.push_back(std::move(s));
    reads.Breathe();
  }
  return page;
}

// Each input id yields one entry, a repeated id included; the first failure drops the entries
// gathered so far.
Result<std::vector<std::pair<std::string, std::string>>> FirstUserMessages(Database& db,
                                                                           const std::vector<std::string>& sessionIDs,
                                                                           const std::function<bool()>& abandon) {
  sqlite3* database = db.get();
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(sessionIDs.size());
  ShortReads& reads = db.reads();
  Statement& first = db.Prepared(kFirstUserMessage);
  for (const std::string& id : sessionIDs) {
    if (abandon && abandon()) return std::unexpected(Interrupted());
    if (auto st = reads.Hold(); !st) return std::unexpected(st.error());
    auto preview = FirstUserMessageOf(first, database, id);
    if (!preview) return std::unexpected(preview.error());
    out.emplace_back(id, std::move(*preview));
    reads.Breathe();
  }
  return out;
}

}  // namespace corvanta::search

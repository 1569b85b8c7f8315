#include "storage/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

#include "common/file_io.h"
#include "common/path.h"
#include "storage/metadata_json.h"
#include "storage/sqlite_handle.h"
#include "storage/store_sql.h"

namespace corvanta::storage {

namespace {
class NewestFirst;
}  // namespace

struct SQLiteStore::Impl {
  // One connection shared by every thread. Each operation holds the mutex for all of its
  // statements and for reading their error messages, which the next statement on the
  // connection would overwrite.
  std::mutex mu;
  // Requires mu. The list keep_newest keeps rows in while ListSessions runs it, else null.
  NewestFirst* keeping = nullptr;
  sql::Connection db;
  sql::StatementCache<sql::kStatementCount> statements;  // after db, so finalized before it closes

  // Requires mu.
  Result<sqlite3_stmt*> Prepared(sql::Statement slot) {
    if (!db) return std::unexpected(Error("sql: database is closed"));
    return statements.Get(db.get(), slot, sql::kStatementText[slot]);
  }

  // Requires mu.
  Result<std::vector<Message>> MessagesOf(std::string_view sessionID);
};

namespace {

Status ScanSession(const sql::Query& q, std::string& metadata, Session& s) {
  if (auto st = q.ReadText(0, s.ID); !st) return st;
  if (auto st = q.ReadText(1, s.ToolType); !st) return st;
  if (auto st = q.ReadText(2, s.Title); !st) return st;
  if (auto st = q.ReadTime(3, s.CreatedAt); !st) return st;
  if (auto st = q.ReadTime(4, s.UpdatedAt); !st) return st;
  if (auto st = q.ReadText(5, metadata); !st) return st;
  s.Metadata = DecodeMetadata(metadata);
  return {};
}

Status ScanMessage(const sql::Query& q, Message& m) {
  if (auto st = q.ReadText(0, m.ID); !st) return st;
  if (auto st = q.ReadText(1, m.SessionID); !st) return st;
  if (auto st = q.ReadText(2, m.Role); !st) return st;
  if (auto st = q.ReadText(3, m.Content); !st) return st;
  return q.ReadTime(4, m.Timestamp);
}

// SQLite would create the file with mode 0644; creating it first gives 0600, and the journal
// takes the database file's mode. An existing file is not touched (nor a symbolic link, which
// O_EXCL does not follow), and a failure here is left for SQLite's own open to report.
void CreatePrivateFileIfMissing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// The database is a file of the user's own, like the configuration: a symbolic link in its
// place, something other than a regular file, or a file of another user fails the open, as a
// file SQLite cannot open does. A file that cannot be opened at all is left for SQLite to report.
Status CheckDatabaseFile(const std::string& path) {
  const auto refused = [](Error cause) {
    return std::unexpected(
        Error::Wrap("unable to open database file", std::move(cause), ErrorDomain::kSQLite, SQLITE_CANTOPEN));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return refused(Error::FromErrno("open " + path, ELOOP));
    return {};
  }
  Status own = CheckOwnRegularFile(fd, path);
  ::close(fd);
  if (!own) return refused(std::move(own.error()));
  return {};
}

// Keeps the `limit` newest of the rows offered (all of them when it is negative): rows with a
// time before those without, newer instants first, and among equal instants the row inserted
// first.
class NewestFirst {
 public:
  struct Row {
    bool isTime;
    SysTime instant;
    std::int64_t rowid;
  };

  // `holdsTimes`: whether the update times come from a column declared as a date type; when not,
  // no value is a time.
  NewestFirst(std::int64_t limit, bool holdsTimes) : limit_(limit), holdsTimes_(holdsTimes) {
    if (limit > 0) kept_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 1024)));
  }

  // A row as SQLite's scan sees it: its rowid and its update time's value.
  void Offer(std::int64_t rowid, sqlite3_value* updated) {
    if (holdsTimes_ && sqlite3_value_type(updated) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(updated));
      const std::string_view time(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(updated)));
      if (OutOfReach(time)) return;
      Offer({true, ParseDBTime(time).instant, rowid});
      return;
    }
    // A value that is no time ranks last; if it is listed, reading its row reports it.
    const std::optional<ZonedTime> t = holdsTimes_ ? sql::TimeFromValue(updated) : std::nullopt;
    Offer({t.has_value(), t ? t->instant : SysTime{}, rowid});
  }

  void Offer(const Row& row) {
    if (limit_ < 0 || static_cast<std::int64_t>(kept_.size()) < limit_) {
      kept_.push_back(row);
      std::push_heap(kept_.begin(), kept_.end(), Before);
    } else if (!kept_.empty() && Before(row, kept_.front())) {
      // The heap's front is the last of the rows kept so far.
      std::pop_heap(kept_.begin(), kept_.end(), Before);
      kept_.back() = row;
      std::push_heap(kept_.begin(), kept_.end(), Before);
    } else {
      return;
    }
    if (static_cast<std::int64_t>(kept_.size()) == limit_) UpdateReach();
  }

  // True for a stored time text that cannot be kept any more: its date alone puts it more than
  // the largest offset a text can hold before the last row kept. Most rows of a long list are
  // turned away by this comparison, without reading their time.
  [[nodiscard]] bool OutOfReach(std::string_view text) const {
    return reachDate_[0] != '\0' && text.substr(0, 10) < std::string_view(reachDate_, 10);
  }

  std::vector<Row> Take() && {
    std::sort_heap(kept_.begin(), kept_.end(), Before);
    return std::move(kept_);
  }

 private:
  static bool Before(const Row& a, const Row& b) {
    if (a.isTime != b.isTime) return a.isTime;
    if (a.instant != b.instant) return a.instant > b.instant;
    return a.rowid < b.rowid;
  }

  // A text whose date is before the UTC date of (last kept - 26 h) denotes a moment at most 25 h
  // (the largest offset) after its wall clock, so over an hour before the last kept: it can never
  // be kept, whatever the order of the scan. A text that is no date reads as the zero time, older
  // still while that date is past year 1. Only dates of the years 0002 to 9999 are compared.
  void UpdateReach() {
    reachDate_[0] = '\0';
    const Row& last = kept_.front();
    if (!last.isTime) return;
    const CivilTime c = ToCivil(ZonedTime{last.instant - std::chrono::hours(26), 0});
    if (c.year < 2 || c.year > 9999) return;
    std::snprintf(reachDate_, sizeof reachDate_, "%04d-%02u-%02u", static_cast<int>(c.year), c.month, c.day);
  }

  std::int64_t limit_;
  bool holdsTimes_;
  std::vector<Row> kept_;    // a heap under Before: its front is the last kept
  char reachDate_[11] = {};  // "YYYY-MM-DD", or empty while every row may still be kept
};

// keep_newest(rowid, updated_at): offers each row to the list ListSessions is keeping (its
// function data points at the store's slot for it), inside SQLite's scan, which costs far less
// than stepping out of SQLite for each of a hundred thousand rows.
void KeepNewestStep(sqlite3_context* context, int, sqlite3_value** args) {
  NewestFirst* newest = *static_cast<NewestFirst**>(sqlite3_user_data(context));
  if (newest == nullptr) {
    sqlite3_result_error(context, "keep_newest: no list to keep the rows in", -1);
    return;
  }
  try {
    newest->Offer(sqlite3_value_int64(args[0]), args[1]);
  } catch (const std::bad_alloc&) {  // nothing may unwind through SQLite
    sqlite3_result_error_nomem(context);
  }
}

void KeepNewestFinal(sqlite3_context* context) { sqlite3_result_null(context); }

// On the store's own connection only; nothing of it is in the database file. Direct use only:
// never from a trigger or view a database file might bring.
Status RegisterKeepNewest(sqlite3* db, NewestFirst** keeping) {
  if (sqlite3_create_function_v2(db, "keep_newest", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, keeping, nullptr,
                                 KeepNewestStep, KeepNewestFinal, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(db));
  }
  return {};
}

}  // namespace

SQLiteStore::SQLiteStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SQLiteStore::~SQLiteStore() = default;

Status SQLiteStore::CreateSession(const Session& session) {
  const std::string created = FormatDBTime(session.CreatedAt);
  const std::string updated = FormatDBTime(session.UpdatedAt);
  const std::string metadata = EncodeMetadata(session.Metadata);
  std::lock_guard lock(impl_->mu);
  auto stmt = impl_->Prepared(sql::kInsertSession);
  if (!stmt) return std::unexpected(stmt.error());
  sql::Query q(impl_->db.get(), *stmt);
  if (auto st = q.BindTexts({session.ID, session.ToolType, session.Title, created, updated, metadata}); !st) return st;
  return q.Run();
}

Result<Session> SQLiteStore::GetSession(std::string_view id) {
  std::lock_guard lock(impl_->mu);
  Session session;
  {
    auto stmt = impl_->Prepared(sql::kSelectSession);
    if (!stmt) return std::unexpected(stmt.error());
    sql::Query q(impl_->db.get(), *stmt);
    if (auto st = q.BindText(1, id); !st) return std::unexpected(st.error());
    auto rc = q.Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) return std::unexpected(Error("sql: no rows in result set", ErrorDomain::kNoRows));
    std::string metadata;
    if (auto st = ScanSession(q, metadata, session); !st) return std::unexpected(st.error());
  }
  auto messages = impl_->MessagesOf(id);
  if (!messages) return std::unexpected(messages.error());
  session.Messages = std::move(*messages);
  return session;
}

Result<std::vector<Session>> SQLiteStore::ListSessions(std::int64_t limit) {
  std::lock_guard lock(impl_->mu);
  // The rows are read by rowid below; whether their update times are times at all is known from
  // that statement's declared column types.
  auto rowStmt = impl_->Prepared(sql::kSelectSessionRow);
  if (!rowStmt) return std::unexpected(rowStmt.error());
  const bool holdsTimes = sql::Query(impl_->db.get(), *rowStmt).DeclaresTime(4);
  // The scan and the rows read after it see one snapshot of the database.
  sql::ReadTransaction snapshot(impl_->db.get());
  if (auto st = snapshot.Begin(); !st) return std::unexpected(st.error());
  // First the `limit` newest update times of all sessions, kept as SQLite scans the table.
  NewestFirst newest(limit, holdsTimes);
  {
    auto stmt = impl_->Prepared(sql::kListSessionTimes);
    if (!stmt) return std::unexpected(stmt.error());
    sql::Query q(impl_->db.get(), *stmt);
    impl_->keeping = &newest;
    // A failed step is reported rather than passed off as a shorter list: a caller shown a
    // silently truncated list cannot tell it from the real one.
    Status scanned = q.Run();
    impl_->keeping = nullptr;
    if (!scanned) return std::unexpected(scanned.error());
  }
  // Then those sessions' rows, in that order.
  std::vector<Session> sessions;
  const std::vector<NewestFirst::Row> rows = std::move(newest).Take();
  sessions.reserve(rows.size());
  std::string metadata;
  for (const NewestFirst::Row& row : rows) {
    sql::Query q(impl_->db.get(), *rowStmt);
    if (auto st = q.BindInt64(1, row.rowid); !st) return std::unexpected(st.error());
    auto rc = q.Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) continue;  // gone meanwhile (not by this program, which deletes nothing)
    Session& s = sessions.emplace_back();
    if (auto st = ScanSession(q, metadata, s); !st) return std::unexpected(st.error());
  }
  return sessions;
}

Status SQLiteStore::SaveMessage(const Message& message) {
  const std::string timestamp = FormatDBTime(message.Timestamp);
  std::lock_guard lock(impl_->mu);
  {
    auto stmt = impl_->Prepared(sql::kInsertMessage);
    if (!stmt) return std::unexpected(stmt.error());
    sql::Query q(impl_->db.get(), *stmt);
    if (auto st = q.BindTexts({message.ID, message.SessionID, message.Role, message.Content, timestamp}); !st)
      return st;
    // Each statement commits on its own: once this returns, the row is on disk.
    if (auto st = q.Run(); !st) return st;
  }
  // The message is stored whatever happens to the session's update time.
  const std::string now = FormatDBTime(NowLocal());
  if (auto stmt = impl_->Prepared(sql::kTouchSession)) {
    sql::Query q(impl_->db.get(), *stmt);
    if (q.BindTexts({now, message.SessionID})) (void)q.Run();
  }
  return {};
}

Result<std::vector<Message>> SQLiteStore::GetMessages(std::string_view sessionID) {
  std::lock_guard lock(impl_->mu);
  return impl_->MessagesOf(sessionID);
}

Result<std::vector<Message>> SQLiteStore::Impl::MessagesOf(std::string_view sessionID) {
  auto stmt = Prepared(sql::kSelectMessages);
  if (!stmt) return std::unexpected(stmt.error());
  sql::Query q(db.get(), *stmt);
  if (auto st = q.BindText(1, sessionID); !st) return std::unexpected(st.error());
  std::vector<Message> messages;
  for (;;) {
    // As in ListSessions: a failed step is an error, not the end of the conversation.
    auto rc = q.Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) break;
    if (auto st = ScanMessage(q, messages.emplace_back()); !st) return std::unexpected(st.error());
  }
  // Read in insertion order; a stable sort keeps that order among equal instants.
  const auto earlier = [](const Message& a, const Message& b) { return a.Timestamp.instant < b.Timestamp.instant; };
  if (!std::is_sorted(messages.begin(), messages.end(), earlier)) {
    std::stable_sort(messages.begin(), messages.end(), earlier);
  }
  return messages;
}

Status SQLiteStore::Close() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return {};
  impl_->statements.Clear();
  sqlite3* db = impl_->db.release();
  if (sqlite3_close(db) != SQLITE_OK) {
    Error error = sql::LastError(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<std::unique_ptr<SQLiteStore>> NewSQLiteStore(std::string_view dataDir) {
  std::string path = JoinPath({dataDir, "corvanta.db"});
  // This SQLite build reads a name that starts with "file:" as a URI; the store opens plain
  // paths only, so such a relative name is anchored at the working directory.
  if (path.starts_with("file:")) path.insert(0, "./");
  CreatePrivateFileIfMissing(path);
  if (auto own = CheckDatabaseFile(path); !own) return std::unexpected(own.error());
  auto db = sql::Open(path);
  if (!db) return std::unexpected(db.error());
  if (auto st = sql::Exec(db->get(), sql::kSchema); !st) return std::unexpected(st.error());
  auto impl = std::make_unique<SQLiteStore::Impl>();
  if (auto st = RegisterKeepNewest(db->get(), &impl->keeping); !st) return std::unexpected(st.error());
  impl->db = std::move(*db);
  return std::make_unique<SQLiteStore>(std::move(impl));
}

}  // namespace corvanta::storage

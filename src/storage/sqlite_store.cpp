#include "storage/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "common/file_io.h"
#include "common/path.h"
#include "storage/instant_key.h"
#include "storage/metadata_json.h"
#include "storage/sqlite_handle.h"
#include "storage/sqlite_store_testing.h"
#include "storage/store_sql.h"

namespace corvanta::storage {

struct SQLiteStore::Impl {
  // One connection shared by every thread. Each operation holds the mutex for all of its
  // statements and for reading their error messages, which the next statement on the
  // connection would overwrite.
  std::mutex mu;
  std::string path;  // set once, before any other thread sees the store
  sql::Connection db;
  sql::StatementCache<sql::kStatementCount> statements;  // after db, so finalized before it closes

  // Requires mu.
  Result<sqlite3_stmt*> Prepared(sql::Statement slot) {
    if (!db) return std::unexpected(Error("sql: database is closed"));
    return statements.Get(db.get(), slot, sql::kStatementText[slot]);
  }

  // Requires mu.
  Result<std::vector<Message>> MessagesOf(std::string_view sessionID);

  // Requires mu. Before each write: its commit is to be on disk when it returns, whatever
  // journal mode another program has put the file in since the last one.
  Status BeforeWrite() {
    if (!db) return std::unexpected(Error("sql: database is closed"));
    return sql::MatchSyncToJournalMode(db.get());
  }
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

// While it lives, the connection tries once for a lock another connection holds instead of
// waiting up to the busy timeout. Requires the store's mutex throughout.
class NoWaitForLocks {
 public:
  explicit NoWaitForLocks(sqlite3* db) : db_(db) { sqlite3_busy_timeout(db_, 0); }
  ~NoWaitForLocks() { sqlite3_busy_timeout(db_, sql::kBusyTimeoutMillis); }
  NoWaitForLocks(const NoWaitForLocks&) = delete;
  NoWaitForLocks& operator=(const NoWaitForLocks&) = delete;

 private:
  sqlite3* db_;
};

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
    if (errno == ELOOP) return refused(PathError("open", path, ELOOP));
    return {};
  }
  Status own = CheckOwnRegularFile(fd, path);
  ::close(fd);
  if (!own) return refused(std::move(own.error()));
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
  if (auto st = impl_->BeforeWrite(); !st) return st;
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
  auto stmt = impl_->Prepared(sql::kListSessions);
  if (!stmt) return std::unexpected(stmt.error());
  sql::Query q(impl_->db.get(), *stmt);
  if (auto st = q.BindInt64(1, limit); !st) return std::unexpected(st.error());
  std::vector<Session> sessions;
  std::string metadata;
  for (;;) {
    // A failed step is reported rather than passed off as a shorter list: a caller shown a
    // silently truncated list cannot tell it from the real one.
    auto rc = q.Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) break;
    if (auto st = ScanSession(q, metadata, sessions.emplace_back()); !st) return std::unexpected(st.error());
  }
  return sessions;
}

Status SQLiteStore::SaveMessage(const Message& message, SaveAttempt attempt) {
  const std::string timestamp = FormatDBTime(message.Timestamp);
  std::lock_guard lock(impl_->mu);
  if (!impl_->db) return std::unexpected(Error("sql: database is closed"));
  std::optional<NoWaitForLocks> noWait;
  if (attempt == SaveAttempt::kRetry) noWait.emplace(impl_->db.get());
  if (auto st = impl_->BeforeWrite(); !st) return st;
  {
    auto stmt = impl_->Prepared(sql::kInsertMessage);
    if (!stmt) return std::unexpected(stmt.error());
    sql::Query q(impl_->db.get(), *stmt);
    if (auto st = q.BindTexts({message.ID, message.SessionID, message.Role, message.Content, timestamp}); !st)
      return st;
    // Each statement commits on its own: once this returns, the row is on disk.
    if (auto st = q.Run(); !st) {
      // Its own ID already stored: an earlier attempt saved it.
      const bool storedBefore = attempt == SaveAttempt::kRetry && st.error().domain() == ErrorDomain::kSQLite &&
                                st.error().code() == SQLITE_CONSTRAINT_PRIMARYKEY;
      if (!storedBefore) return st;
    }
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

const std::string& SQLiteStore::Path() const { return impl_->path; }

Result<std::string> ReadPragmaForTesting(SQLiteStore& store, std::string_view name) {
  std::lock_guard lock(store.impl_->mu);
  if (!store.impl_->db) return std::unexpected(Error("sql: database is closed"));
  std::string value;
  const auto keep = [](void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
    return 0;
  };
  const std::string sql = "PRAGMA " + std::string(name);
  if (sqlite3_exec(store.impl_->db.get(), sql.c_str(), keep, &value, nullptr) != SQLITE_OK) {
    return std::unexpected(sql::LastError(store.impl_->db.get()));
  }
  return value;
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
  if (auto st = sql::RegisterInstantKey(db->get()); !st) return std::unexpected(st.error());
  auto impl = std::make_unique<SQLiteStore::Impl>();
  impl->db = std::move(*db);
  impl->path = std::move(path);
  return std::make_unique<SQLiteStore>(std::move(impl));
}

}  // namespace corvanta::storage

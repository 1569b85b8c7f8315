/*
 * Opens the database for reading once the file has passed the ownership check, caches prepared
 * statements by their SQL text and bounds how long a read transaction stays open. Hold starts the
 * clock, Spent compares it with kReadBudget, and Breathe releases once the budget is used up. The
 * next Hold then begins a new transaction with a new clock.
 */
#include "search/database_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"

namespace corvanta::search {

Statement& Database::Prepared(std::string_view sql) {
  auto it = statements_.find(std::string(sql));
  if (it == statements_.end()) it = statements_.emplace(std::string(sql), std::make_unique<Statement>(sql)).first;
  return *it->second;
}

Result<std::unique_ptr<Database>> OpenDatabaseReadOnly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::FromErrno("open " + path, errno));
  Status own = CheckOwnRegularFile(fd, path);
  ::close(fd);
  if (!own) return std::unexpected(own.error());
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at, because SQLite usually hands back a handle even when opening
  // fails, and that handle must still be closed.
  storage::sql::Connection db(raw);
  if (!db) return std::unexpected(Error(sqlite3_errstr(rc), ErrorDomain::kSQLite, rc));
  if (rc != SQLITE_OK) return std::unexpected(storage::sql::LastError(db.get()));
  return std::make_unique<Database>(std::move(db));
}

Status ShortReads::Hold() {
  // An open transaction keeps its first start time, so repeated calls do not extend the budget.
  if (open_) return {};
  if (auto st = storage::sql::Exec(db_, "BEGIN"); !st) return st;
  open_ = true;
  began_ = std::chrono::steady_clock::now();
  return {};
}

bool ShortReads::Spent() const { return open_ && std::chrono::steady_clock::now() - began_ >= kReadBudget; }

bool ShortReads::Breathe() {
  if (!Spent()) return false;
  Release();
  return true;
}

void ShortReads::Release() {
  if (!open_) return;
  open_ = false;
  // A read transaction has nothing to lose; all that matters is that the lock goes.
  if (!storage::sql::Exec(db_, "COMMIT") && sqlite3_get_autocommit(db_) == 0) (void)storage::sql::Exec(db_, "ROLLBACK");
}

}  // namespace corvanta::search

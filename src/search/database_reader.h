#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "search/sqlite_util.h"
#include "storage/sqlite_handle.h"

// Search's own way into corvanta.db: a second connection, read-only, that reads in short
// transactions. With the rollback journal a reader's shared lock holds up a writer's commit, so
// the store's save on the UI thread must never find search in the middle of a long read.
namespace corvanta::search {

// How long one read transaction may go on before it is ended at the next chance.
inline constexpr std::chrono::microseconds kReadBudget{3000};

class Database;

// Opens `path` read-only (SQLITE_OPEN_READONLY: search never writes the database, whatever
// happens), without following a symbolic link, with SQLite's default VFS and settings and no
// busy timeout (a locked database is the caller's to retry later), and without SQLite's own
// mutex: only the search worker uses it. The file must be a regular file of the user's own, like
// every file the program opens.
[[nodiscard]] Result<std::unique_ptr<Database>> OpenDatabaseReadOnly(const std::string& path);

// Short read transactions on one connection: Hold() begins one when none is open, Breathe()
// ends it once it has lasted kReadBudget, Release() ends it now. Statements of one transaction
// see one snapshot; between two transactions the store may have saved.
class ShortReads {
 public:
  explicit ShortReads(sqlite3* db) : db_(db) {}
  ~ShortReads() { Release(); }
  ShortReads(const ShortReads&) = delete;
  ShortReads& operator=(const ShortReads&) = delete;

  [[nodiscard]] Status Hold();
  // Returns true when it ended the transaction (the caller's cursors must then start again).
  // Every statement on the connection must be reset before: a statement still open keeps the
  // lock.
  bool Breathe();
  // Whether the transaction has lasted its budget (the caller then resets and calls Release).
  [[nodiscard]] bool Spent() const;
  void Release();
  [[nodiscard]] bool holding() const { return open_; }

 private:
  sqlite3* db_;
  bool open_ = false;
  std::chrono::steady_clock::time_point began_{};
};

// The read-only connection, with every statement search runs on it prepared once and kept.
class Database {
 public:
  explicit Database(storage::sql::Connection connection) : connection_(std::move(connection)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] sqlite3* get() const { return connection_.get(); }
  // The statement for `sql`, prepared on its first use.
  [[nodiscard]] Statement& Prepared(std::string_view sql);
  // The connection's read transaction, shared by everything that reads on it: one search or
  // batch takes the file's lock once rather than once per step. Whoever finishes a piece of
  // work releases it.
  [[nodiscard]] ShortReads& reads() { return reads_; }

 private:
  storage::sql::Connection connection_;
  ShortReads reads_{connection_.get()};
  // After the connection, so the statements are finalized before it closes.
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;

 public:
  ~Database() {
    statements_.clear();
    reads_.Release();
  }
};

}  // namespace corvanta::search

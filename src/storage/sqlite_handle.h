#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/local_time.h"

// A thin RAII layer over the SQLite C API: owned connections and statements, statements that
// are reset on every path, and the column conversions the store needs.
namespace corvanta::storage::sql {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The connection's last error: SQLite's message and extended result code. Read it before
// anything else runs on the connection, as the next call overwrites it.
[[nodiscard]] Error LastError(sqlite3* db);

// How long a statement waits for a lock another connection holds before it fails as busy.
inline constexpr int kBusyTimeoutMillis = 5000;

// Opens `path` read-write, creating it when missing, in serialized mode, without URI parsing
// and without following a symbolic link, then applies the busy timeout, locking mode and
// synchronous level.
[[nodiscard]] Result<Connection> Open(const std::string& path);

// Sets the synchronous level for the journal mode the file is in, which this program never
// changes but another may have: NORMAL with the rollback journal, FULL with a write-ahead log,
// where NORMAL would let a commit return before anything of it is on disk, and a power cut lose
// a message reported as saved. The level is the connection's own, so it is matched again
// before each write.
[[nodiscard]] Status MatchSyncToJournalMode(sqlite3* db);

// Runs a script of one or more statements, stopping at the first that fails.
[[nodiscard]] Status Exec(sqlite3* db, const char* script);

// Prepared statements kept for the connection's life, one per slot, prepared on first use.
template <std::size_t N>
class StatementCache {
 public:
  [[nodiscard]] Result<sqlite3_stmt*> Get(sqlite3* db, std::size_t slot, std::string_view sql) {
    PreparedStatement& cached = slots_[slot];
    if (!cached) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
          SQLITE_OK) {
        return std::unexpected(LastError(db));
      }
      cached.reset(stmt);
    }
    return cached.get();
  }
  void Clear() {
    for (auto& s : slots_) s.reset();
  }

 private:
  std::array<PreparedStatement, N> slots_;
};

// One use of a cached statement: binds, steps and reads columns, and on leaving scope resets
// it and drops its bindings, so no result set stays open and no bound text is kept.
class Query {
 public:
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Text is bound as TEXT without a copy: it must outlive the Query. Empty text stays TEXT.
  [[nodiscard]] Status BindText(int index, std::string_view text);
  [[nodiscard]] Status BindInt64(int index, std::int64_t value);
  // Binds the texts to parameters 1, 2, ... in order.
  [[nodiscard]] Status BindTexts(std::initializer_list<std::string_view> texts);

  // SQLITE_ROW or SQLITE_DONE, else the step's error.
  [[nodiscard]] Result<int> Step();
  // Steps a statement that returns no rows to its end.
  [[nodiscard]] Status Run();

  // Column reads in the store's conversion rules; a value that cannot become the field is an
  // error naming the column.
  [[nodiscard]] Status ReadText(int column, std::string& out) const;
  [[nodiscard]] Status ReadTime(int column, ZonedTime& out) const;
  // An INTEGER column such as rowid.
  [[nodiscard]] std::int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  [[nodiscard]] Error ConversionError(int column, std::string_view what) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace corvanta::storage::sql

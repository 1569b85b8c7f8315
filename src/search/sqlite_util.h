#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "storage/sqlite_handle.h"

// Small pieces search needs on top of storage/sqlite_handle.h.
namespace corvanta::search {

// One prepared statement kept for its connection's life, prepared on first use.
class Statement {
 public:
  explicit Statement(std::string_view sql) : sql_(sql) {}
  [[nodiscard]] Result<storage::sql::Query> Use(sqlite3* db);
  void Reset() { stmt_.reset(); }
  // The statement itself once prepared, for reading a column without a copy.
  [[nodiscard]] sqlite3_stmt* raw() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::string sql_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// A TEXT column of the current row without a copy: valid until the statement steps or resets.
[[nodiscard]] std::string_view ColumnText(sqlite3_stmt* stmt, int column);

// A database locked by another connection (SQLITE_BUSY or SQLITE_LOCKED anywhere in the chain),
// and a statement stopped by the progress handler (SQLITE_INTERRUPT).
[[nodiscard]] bool IsBusy(const Error& error);
[[nodiscard]] bool IsInterrupt(const Error& error);

}  // namespace corvanta::search

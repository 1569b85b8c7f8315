/*
 * Prepares statements on demand, reads text columns in place and classifies errors by the SQLite
 * code in their cause chain.
 */
#include "search/sqlite_util.h"

namespace corvanta::search {
namespace {

int PrimaryCode(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    // The low byte is the primary code: SQLITE_BUSY_RECOVERY, 261, becomes 5, SQLITE_BUSY.
    if (e->domain() == ErrorDomain::kSQLite) return e->code() & 0xFF;
  }
  return SQLITE_OK;
}

}  // namespace

Result<storage::sql::Query> Statement::Use(sqlite3* db) {
  // A failed prepare leaves stmt_ empty, so the next call tries again.
  if (!stmt_) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db, sql_.data(), static_cast<int>(sql_.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
      return std::unexpected(storage::sql::LastError(db));
    }
    stmt_.reset(raw);
  }
  return std::expected<storage::sql::Query, Error>(std::in_place, db, stmt_.get());
}

std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // The byte count is asked for after the text, since sqlite3_column_text may convert the value to
  // UTF-8 first.
  return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

bool IsBusy(const Error& error) {
  const int code = PrimaryCode(error);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool IsInterrupt(const Error& error) { return PrimaryCode(error) == SQLITE_INTERRUPT; }

}  // namespace corvanta::search

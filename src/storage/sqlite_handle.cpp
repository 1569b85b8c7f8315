/*
 * Opens and configures SQLite connections, then runs statements and converts columns through
 * Query. A failing SQLite call becomes an error value on the spot, while the connection still
 * holds its message. A Query is used in a fixed order: bind, step to a row, read that row's
 * columns, and reset on destruction. Text reads accept any stored type but NULL, while time reads
 * also depend on the column's declared type.
 */
#include "storage/sqlite_handle.h"

#include "storage/db_time.h"

namespace corvanta::storage::sql {
namespace {

// b must be in lower case, since only a is folded, and only its ASCII letters. The whole text has
// to match: "date" against "datetime" ends at i = 4, short of 8, and gives false.
bool EqualsIgnoringCase(const char* a, std::string_view b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == b.size();
}

// Only columns declared as a date type hold times; the declared type, not the stored value,
// decides.
bool IsTimeColumn(sqlite3_stmt* stmt, int column) {
  // Null for an expression, so a computed column such as max(updated_at) does not count as a time.
  const char* decl = sqlite3_column_decltype(stmt, column);
  return decl != nullptr && (EqualsIgnoringCase(decl, "datetime") || EqualsIgnoringCase(decl, "timestamp") ||
                             EqualsIgnoringCase(decl, "date"));
}

std::string_view TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// The extended code matters to SaveMessage, which looks for SQLITE_CONSTRAINT_PRIMARYKEY; the
// primary code would say only SQLITE_CONSTRAINT.
Error LastError(sqlite3* db) { return Error(sqlite3_errmsg(db), ErrorDomain::kSQLite, sqlite3_extended_errcode(db)); }

Result<Connection> Open(const std::string& path) {
  sqlite3* raw = nullptr;
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kFlags, nullptr);
  // Owned before rc is examined: SQLite usually hands back a handle even when the open fails, and
  // that handle must be closed too.
  Connection db(raw);
  if (!db) {  // SQLite could not even allocate a handle
    return std::unexpected(Error::Wrap("failed to open database", Error(sqlite3_errstr(rc), ErrorDomain::kSQLite, rc)));
  }
  if (rc != SQLITE_OK) return std::unexpected(LastError(db.get()));
  if (sqlite3_busy_timeout(db.get(), kBusyTimeoutMillis) != SQLITE_OK) return std::unexpected(LastError(db.get()));
  if (auto st = Exec(db.get(), "PRAGMA locking_mode = NORMAL"); !st) return std::unexpected(st.error());
  if (auto st = MatchSyncToJournalMode(db.get()); !st) return std::unexpected(st.error());
  return db;
}

Status MatchSyncToJournalMode(sqlite3* db) {
  // A read first: only a read notices that another connection has switched the file's mode.
  std::string mode;
  const auto keepMode = [](void* out, int, char** values, char** names) {
    if (std::string_view(names[0]) == "journal_mode" && values[0] != nullptr)
      *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  if (sqlite3_exec(db, "PRAGMA schema_version; PRAGMA journal_mode", keepMode, &mode, nullptr) != SQLITE_OK) {
    return std::unexpected(LastError(db));
  }
  // SQLite refuses to change this level inside a transaction, so this has to run before one
  // begins.
  return Exec(db, mode == "wal" ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

Status Exec(sqlite3* db, const char* script) {
  if (sqlite3_exec(db, script, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(LastError(db));
  return {};
}

Status Query::BindText(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty view may carry one.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(LastError(db_));
  }
  return {};
}

Status Query::BindTexts(std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (const std::string_view text : texts) {
    if (auto st = BindText(index++, text); !st) return st;
  }
  return {};
}

Status Query::BindInt64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(LastError(db_));
  return {};
}

// After SQLITE_DONE a further step would start the statement over, running an INSERT a second
// time, so callers stop there.
Result<int> Query::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return std::unexpected(LastError(db_));
}

Status Query::Run() {
  for (;;) {
    auto rc = Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) return {};
  }
}

Error Query::ConversionError(int column, std::string_view what) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               (name != nullptr ? name : "") + "\": " + std::string(what));
}

Status Query::ReadText(int column, std::string& out) const {
  // Asked before sqlite3_column_text, whose conversion can leave the reported type undefined.
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::unexpected(ConversionError(column, "converting NULL to text is unsupported"));
  // Blobs and numbers read as their text, as SQLite renders them.
  const auto* text = sqlite3_column_text(stmt_, column);
  // Asked after the text, so that it counts the bytes of the converted UTF-8 form.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (size == 0) {
    out.clear();
    return {};
  }
  if (text == nullptr) return std::unexpected(LastError(db_));  // out of memory converting
  // Copied because SQLite's pointer does not outlast the next step or reset.
  out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  return {};
}

Status Query::ReadTime(int column, ZonedTime& out) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (IsTimeColumn(stmt_, column)) {
    if (type == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      const int size = sqlite3_column_bytes(stmt_, column);
      out = ParseDBTime(std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)));
      return {};
    }
    if (type == SQLITE_INTEGER) {
      out = TimeFromUnixInteger(sqlite3_column_int64(stmt_, column));
      return {};
    }
  }
  // Reached by REAL, BLOB and NULL values in a date column, and by every value in a column not
  // declared as one, even text that reads as a date.
  return std::unexpected(
      ConversionError(column, "converting " + std::string(TypeName(type)) + " to a time is unsupported"));
}

}  // namespace corvanta::storage::sql

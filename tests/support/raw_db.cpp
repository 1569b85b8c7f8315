/*
 * Gives tests a direct SQLite connection for planting and inspecting rows, with Value built on
 * Rows and Quote preparing text for the SQL. Failures are recorded with ADD_FAILURE, which does
 * not stop the test, so callers go on with an empty or partial result.
 */
#include "support/raw_db.h"

#include <gtest/gtest.h>

namespace corvanta::testing {

RawDB::RawDB(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  // Waits up to 10 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 10000);
}

RawDB::~RawDB() { sqlite3_close_v2(db_); }

void RawDB::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err != nullptr ? err : "?");
  }
  sqlite3_free(err);
}

std::vector<std::vector<std::string>> RawDB::Rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<NULL>");
    }
  }
  // The loop ends on an error as well as after the last row; rows read before the error are still
  // returned.
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return rows;
}

std::string RawDB::Value(const std::string& sql) {
  const auto rows = Rows(sql);
  if (rows.empty() || rows[0].empty()) {
    ADD_FAILURE() << sql << ": no value";
    return {};
  }
  return rows[0][0];
}

std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Doubling keeps a quote inside the literal: it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace corvanta::testing

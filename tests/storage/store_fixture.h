#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_store.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvanta::storage::testing {

// "<prefix><n>", made by appending: GCC 12 at -O3 takes "literal" + std::to_string(n) for an
// overlapping copy and fails -Werror with -Wrestrict (a false positive).
inline std::string Numbered(std::string_view prefix, long long n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// A plain second connection to a database file, for setting up rows the store would never
// write and for looking at what it did write.
class RawDB {
 public:
  explicit RawDB(const std::string& path);
  ~RawDB();
  RawDB(const RawDB&) = delete;
  RawDB& operator=(const RawDB&) = delete;

  // Runs a script; a failure fails the current test.
  void Exec(const std::string& sql);
  // Every row of a query, each column as text ("<NULL>" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The first column of the first row.
  std::string Value(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// 'text' as an SQL literal.
std::string Quote(std::string_view text);

SysTime Utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            std::chrono::nanoseconds frac = {});

using corvanta::testing::TempDir;

// A store in a fresh temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  explicit StoreTest(const std::string& base = TempDir::DefaultBase()) : dir_(base) {}
  void SetUp() override;
  void TearDown() override;

  std::string DBPath() const { return dir_.path() + "/corvanta.db"; }
  std::unique_ptr<SQLiteStore> Open();

  Session NewSession(std::string id, SysTime updated = Utc(2024, 1, 1)) const;
  Message NewMessage(std::string id, std::string sessionID, SysTime at = Utc(2024, 1, 1)) const;

  TempDir dir_;
  std::unique_ptr<SQLiteStore> store_;
};

}  // namespace corvanta::storage::testing

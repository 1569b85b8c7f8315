#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_store.h"
#include "support/raw_db.h"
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

using corvanta::testing::Quote;
using corvanta::testing::RawDB;
using corvanta::testing::TempDir;
using corvanta::testing::Utc;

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

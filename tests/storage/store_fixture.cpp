/*
 * Opens a store in the test's temporary folder before each test, closes it afterwards, and builds
 * sessions and messages with fixed values so that a test states only what it varies.
 */
#include "store_fixture.h"

#include <gtest/gtest.h>

namespace corvanta::storage::testing {

void StoreTest::SetUp() {
  store_ = Open();
  ASSERT_TRUE(store_);
}

void StoreTest::TearDown() {
  // Null when Open failed in SetUp: gtest runs TearDown even after a fatal failure there.
  if (store_) {
    EXPECT_TRUE(store_->Close());
  }
}

std::unique_ptr<SQLiteStore> StoreTest::Open() {
  auto store = NewSQLiteStore(dir_.path());
  if (!store) {
    ADD_FAILURE() << "NewSQLiteStore: " << store.error().message();
    return nullptr;
  }
  return std::move(*store);
}

Session StoreTest::NewSession(std::string id, SysTime updated) const {
  Session s;
  s.ID = std::move(id);
  s.ToolType = "chat";
  s.Title = "New Session - " + s.ID;
  s.CreatedAt = ZonedTime{Utc(2024, 1, 1), 0};
  s.UpdatedAt = ZonedTime{updated, 0};
  s.Metadata = storage::Metadata{};
  return s;
}

Message StoreTest::NewMessage(std::string id, std::string sessionID, SysTime at) const {
  return Message{std::move(id), std::move(sessionID), "user", "hello", ZonedTime{at, 0}};
}

}  // namespace corvanta::storage::testing

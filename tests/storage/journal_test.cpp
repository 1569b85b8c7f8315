// The journal the store relies on: it keeps the journal mode the file is in, and a save is on
// disk when it returns in either mode, also after another program switched the file to a
// write-ahead log while the store was open.
#include <gtest/gtest.h>

#include <string>

#include "storage/sqlite_store_testing.h"
#include "store_fixture.h"
#include "test_vfs.h"

namespace corvanta::storage::testing {
namespace {

// The store's connection's synchronous level: 1 is NORMAL, 2 is FULL.
std::string Synchronous(SQLiteStore& store) {
  auto level = ReadPragmaForTesting(store, "synchronous");
  EXPECT_TRUE(level) << level.error().message();
  return level.value_or("");
}

struct JournalCase {
  const char* name;
  const char* setByAnotherProgram;  // nullptr: left as SQLite creates it
  const char* journalMode;
  const char* synchronous;
  const char* syncedBySave;  // the file whose sync puts a saved message on disk
};

TEST(StoreJournalTest, KeepsTheJournalModeAndSyncsEachSaveInIt) {
  for (const JournalCase& c : {
           JournalCase{"rollback journal", nullptr, "delete", "1", "corvanta.db"},
           JournalCase{"rollback journal chosen again", "DELETE", "delete", "1", "corvanta.db"},
           JournalCase{"write-ahead log", "WAL", "wal", "2", "corvanta.db-wal"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir(TempDir::MemoryBase());
    const std::string path = dir.path() + "/corvanta.db";
    {
      auto created = NewSQLiteStore(dir.path());
      ASSERT_TRUE(created) << created.error().message();
      ASSERT_TRUE((*created)->CreateSession(Session{"s", "chat", "t", NowLocal(), NowLocal(), {}, Metadata{}}));
      ASSERT_TRUE((*created)->Close());
    }
    if (c.setByAnotherProgram != nullptr) {
      RawDB(path).Exec(std::string("PRAGMA journal_mode = ") + c.setByAnotherProgram);
    }

    TestVFS vfs;
    auto store = NewSQLiteStore(dir.path());
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(Synchronous(**store), c.synchronous);
    const int before = vfs.Syncs(c.syncedBySave);
    ASSERT_TRUE((*store)->SaveMessage(Message{"m", "s", "user", "hi", NowLocal()}));
    EXPECT_GT(vfs.Syncs(c.syncedBySave), before) << "the save returned before it was on disk";
    EXPECT_EQ(RawDB(path).Value("PRAGMA journal_mode"), c.journalMode);
    ASSERT_TRUE((*store)->Close());
    EXPECT_EQ(RawDB(path).Value("PRAGMA journal_mode"), c.journalMode) << "after the store closed";
  }
}

// The synchronous level is the connection's own: the store matches it to the file's mode again
// before each write, so the first save after another program's switch is synced in the new mode.
TEST(StoreJournalTest, SwitchToWriteAheadLogWhileOpenIsFollowedFromTheNextSave) {
  TempDir dir(TempDir::MemoryBase());
  const std::string path = dir.path() + "/corvanta.db";
  TestVFS vfs;
  auto store = NewSQLiteStore(dir.path());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->CreateSession(Session{"s", "chat", "t", NowLocal(), NowLocal(), {}, Metadata{}}));
  EXPECT_EQ(Synchronous(**store), "1");

  RawDB(path).Exec("PRAGMA journal_mode = WAL");
  const int before = vfs.Syncs("-wal");
  ASSERT_TRUE((*store)->SaveMessage(Message{"m", "s", "user", "hi", NowLocal()}));
  EXPECT_GT(vfs.Syncs("-wal"), before) << "the save returned before it was on disk";
  EXPECT_EQ(Synchronous(**store), "2");
  EXPECT_EQ(RawDB(path).Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(RawDB(path).Value("SELECT content FROM messages WHERE id = 'm'"), "hi");
  ASSERT_TRUE((*store)->Close());
}

}  // namespace
}  // namespace corvanta::storage::testing

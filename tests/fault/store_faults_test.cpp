// The conversation store killed mid-write, out of room, failing one write, and in a read-only
// folder: the database stays intact, every save that returned is kept, and failures are
// SQLite's errors rather than crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/sqlite_store.h"
#include "storage/test_vfs.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

using storage::Message;
using storage::Session;

Session NewSession(const std::string& id) {
  const ZonedTime now = NowLocal();
  return Session{id, "chat", "Session " + id, now, now, {}, storage::Metadata{}};
}

Message NewMessage(const std::string& id, const std::string& session, std::size_t size) {
  return Message{id, session, "user", std::string(size, 'x') + id, NowLocal()};
}

// What a plain connection finds: PRAGMA integrity_check's answer, the stored message IDs and
// the length of each message's text.
struct Inspection {
  std::string integrity;
  std::set<std::string> ids;
  std::map<std::string, std::size_t> lengths;
};

Inspection Inspect(const std::string& dbPath) {
  Inspection out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    out.integrity = sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* p, int, char** values, char**) {
        auto* text = static_cast<std::string*>(p);
        if (!text->empty()) *text += "; ";
        *text += values[0] != nullptr ? values[0] : "NULL";
        return 0;
      },
      &out.integrity, nullptr);
  sqlite3_exec(
      db, "SELECT id, length(content) FROM messages",
      [](void* p, int, char** values, char**) {
        auto* inspection = static_cast<Inspection*>(p);
        inspection->ids.insert(values[0]);
        inspection->lengths[values[0]] = std::stoul(values[1]);
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

// Lines "saved <id>" of a child's report.
std::set<std::string> SavedIDs(const std::string& report) {
  std::set<std::string> ids;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("saved ")) ids.insert(line.substr(6));
  }
  return ids;
}

std::size_t CountLines(const std::string& report, std::string_view prefix) {
  std::size_t n = 0;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

// The text size of the i-th message of a round: mostly a page or less, every third one a long
// run of pages, so kills land in the middle of long writes too.
std::size_t RoundMessageSize(int i) {
  return i % 3 == 2 ? 150 * 1024 + static_cast<std::size_t>(i) : 200 + static_cast<std::size_t>(i % 7) * 300;
}

// Saves messages in a loop and reports each save that returned; never returns by itself.
void SaveUntilKilled(int fd, const std::string& dir, const std::string& round) {
  auto store = storage::NewSQLiteStore(dir);
  if (!store) return Report(fd, "open failed: " + store.error().message());
  if (!(*store)->CreateSession(NewSession(round))) return Report(fd, "create failed");
  for (int i = 0;; ++i) {
    const std::string id = round + "-" + std::to_string(i);
    if (auto st = (*store)->SaveMessage(NewMessage(id, round, RoundMessageSize(i))); st) {
      Report(fd, "saved " + id);
    } else {
      Report(fd, "failed " + id + ": " + st.error().message());
    }
  }
}

// The app killed while messages are being saved, several times over on one database: each
// kill lands wherever the child happens to be, often inside a commit.
TEST(StoreFaultTest, KilledWhileSavingKeepsEverySaveThatReturned) {
  TempHome home;
  const std::string dbPath = home.path() + "/corvanta.db";
  std::set<std::string> returned;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t killAfter = 5 + static_cast<std::size_t>(round) * 4;
    const auto outcome =
        RunInChildUntil([&](int fd) { SaveUntilKilled(fd, home.path(), "r" + std::to_string(round)); },
                        [&](const std::string& report) { return CountLines(report, "saved ") >= killAfter; }, SIGKILL);
    ASSERT_EQ(outcome.signal, SIGKILL) << outcome.Describe();
    EXPECT_EQ(CountLines(outcome.report, "failed "), 0u) << outcome.report;
    const auto saved = SavedIDs(outcome.report);
    ASSERT_GE(saved.size(), killAfter);
    returned.insert(saved.begin(), saved.end());

    const Inspection after = Inspect(dbPath);
    ASSERT_EQ(after.integrity, "ok") << "after kill " << round;
    for (const auto& id : returned) {
      EXPECT_TRUE(after.ids.contains(id)) << id << " was saved and is gone";
      const int i = std::stoi(id.substr(id.find('-') + 1));
      EXPECT_EQ(after.lengths.at(id), RoundMessageSize(i) + id.size()) << id << " was saved whole";
    }
  }
  // And the store opens and works as usual afterwards.
  auto store = storage::NewSQLiteStore(home.path());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE((*store)->SaveMessage(NewMessage("after", "r0", 10)));
  auto session = (*store)->GetSession("r0");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Messages.back().ID, "after");
}

// A database with one session and `count` messages, closed again. Empty when that failed.
// (Also used in children, so no GoogleTest here.)
std::set<std::string> Populate(const std::string& dir, int count) {
  auto store = storage::NewSQLiteStore(dir);
  if (!store || !(*store)->CreateSession(NewSession("old"))) return {};
  std::set<std::string> ids;
  for (int i = 0; i < count; ++i) {
    const std::string id = "old-" + std::to_string(i);
    if (!(*store)->SaveMessage(NewMessage(id, "old", 500))) return {};
    ids.insert(id);
  }
  if (!(*store)->Close()) return {};
  return ids;
}

// In the child, after the fault is set: opens the store, saves messages of `size` bytes until
// a save fails (the reply that comes after the failed user message included), reads the
// session back, and reports.
void SaveUntilFull(int fd, const std::string& dir, std::size_t size = 3000) {
  auto store = storage::NewSQLiteStore(dir);
  if (!store) return Report(fd, "open failed: " + store.error().message());
  int failures = 0;
  for (int i = 0; i < 400 && failures < 3; ++i) {
    const std::string id = "new-" + std::to_string(i);
    if (auto st = (*store)->SaveMessage(NewMessage(id, "old", size)); st) {
      Report(fd, "saved " + id);
    } else {
      ++failures;
      Report(fd, "failed " + id + ": " + st.error().message() + " [" + std::to_string(st.error().code()) + "]");
    }
  }
  auto session = (*store)->GetSession("old");
  Report(fd,
         session ? "read " + std::to_string(session->Messages.size()) : "read failed: " + session.error().message());
  Report(fd, (*store)->CreateSession(NewSession("late")) ? "created late" : "create failed");
  Report(fd, (*store)->Close() ? "closed" : "close failed");
}

// After a fault: nothing that was stored is lost, saves that failed are absent, saves that
// returned are present, and the database is intact and usable once the fault is gone.
void ExpectIntactAfterFault(const std::string& dir, const std::set<std::string>& before, const std::string& report) {
  const std::set<std::string> saved = SavedIDs(report);
  const Inspection after = Inspect(dir + "/corvanta.db");
  EXPECT_EQ(after.integrity, "ok");
  std::set<std::string> expected = before;
  expected.insert(saved.begin(), saved.end());
  EXPECT_EQ(after.ids, expected);
  auto store = storage::NewSQLiteStore(dir);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE((*store)->SaveMessage(NewMessage("recovered", "old", 10)));
  EXPECT_TRUE((*store)->Close());
}

// The file may grow by `room` bytes; messages of a page, and long ones of many pages, the first
// that does not fit is the one that fails.
TEST(StoreFaultTest, FileSizeLimitFailsSavesWithoutLosingStoredMessages) {
  struct Case {
    std::size_t messageSize;
    std::uint64_t room;
  };
  for (const Case c : {Case{3000, 8192}, Case{96 * 1024, 512 * 1024}}) {
    SCOPED_TRACE(c.messageSize);
    TempHome home;
    const auto before = Populate(home.path(), 20);
    ASSERT_EQ(before.size(), 20u);
    struct stat st {};
    ASSERT_EQ(::stat((home.path() + "/corvanta.db").c_str(), &st), 0);
    const auto limit = static_cast<std::uint64_t>(st.st_size) + c.room;
    const auto outcome = RunInChild([&](int fd) {
      LimitFileSize(limit);
      SaveUntilFull(fd, home.path(), c.messageSize);
    });
    ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
    EXPECT_EQ(CountLines(outcome.report, "failed "), 3u) << outcome.report;
    EXPECT_GE(SavedIDs(outcome.report).size(), 1u) << outcome.report;
    EXPECT_NE(outcome.report.find(": disk I/O error ["), std::string::npos) << outcome.report;
    EXPECT_NE(outcome.report.find("read " + std::to_string(before.size() + SavedIDs(outcome.report).size())),
              std::string::npos)
        << "what was stored still reads back in the same process\n"
        << outcome.report;
    EXPECT_NE(outcome.report.find("closed"), std::string::npos) << outcome.report;
    ExpectIntactAfterFault(home.path(), before, outcome.report);
  }
}

TEST(StoreFaultTest, FullDiskFailsSavesWithoutLosingStoredMessages) {
  TempHome home;
  const std::string dir = home.path() + "/data";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto outcome = RunInChild([&](int fd) {
    if (!MountSmallDisk(dir, 256 * 1024)) return Report(fd, "cannot mount");
    const auto before = Populate(dir, 20);
    if (before.empty() || !FillDisk(dir)) return Report(fd, "cannot set up");
    SaveUntilFull(fd, dir);
    // The disk is still full: what is there must read back intact.
    const Inspection after = Inspect(dir + "/corvanta.db");
    Report(fd, "integrity " + after.integrity);
    Report(fd, std::string("all stored ") +
                   (std::includes(after.ids.begin(), after.ids.end(), before.begin(), before.end()) ? "present"
                                                                                                    : "missing"));
    ::unlink((dir + "/filler").c_str());
    auto store = storage::NewSQLiteStore(dir);
    Report(fd, store && (*store)->SaveMessage(NewMessage("recovered", "old", 10)) ? "saves again" : "still failing");
  });
  if (outcome.report == "cannot mount\n") GTEST_SKIP() << "cannot mount a small file system here";
  ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
  EXPECT_NE(outcome.report.find(": database or disk is full [13]"), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("integrity ok\nall stored present\nsaves again\n"), std::string::npos)
      << outcome.report;
}

// One save of a long message, with one of its writes failed, at every position in turn, in
// the journal mode another program left the database in: whatever the position, the database
// is intact afterwards, and the message is there, whole, exactly when the save reported
// success. (A layer over the file that dropped a failed write's error, or wrote pages later
// than SQLite believes, would report a save that is not there or leave the file malformed.)
class OneFailedWriteTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OneFailedWriteTest, AtAnyPointOfALongSaveLosesNothingReported) {
  const std::string mode = GetParam();
  // Longer than SQLite's page cache holds (2000 KiB by default), so the save writes pages out
  // before its commit as well as at it.
  const std::string text = [] {
    std::string t((9u << 20) / 4, ' ');
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i / 61) % 26);
    return t;
  }();
  storage::testing::TestVFS vfs;
  // Every case starts from a copy of the same small database.
  TempDir templateDir(TempDir::MemoryBase());
  ASSERT_EQ(Populate(templateDir.path(), 5).size(), 5u);
  const std::string templateDB = templateDir.path() + "/corvanta.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(templateDB.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA journal_mode = " + mode).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  TempDir dir(TempDir::MemoryBase());
  const std::string dbPath = dir.path() + "/corvanta.db";
  long writes = 0;
  for (long failAt = -1; failAt < writes; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(dbPath + suffix);
    std::filesystem::copy_file(templateDB, dbPath);
    Status saved;
    {
      auto store = storage::NewSQLiteStore(dir.path());
      ASSERT_TRUE(store) << store.error().message();
      vfs.FailWrite(failAt);
      saved = (*store)->SaveMessage(Message{"long", "old", "user", text, NowLocal()});
      // The first round only counts the writes of a save that goes through.
      if (failAt < 0) {
        ASSERT_TRUE(saved) << saved.error().message();
        writes = vfs.writes();
      } else {
        ASSERT_TRUE(vfs.failedWrite());
      }
      vfs.FailWrite(-1);
      (void)(*store)->Close();
    }
    const Inspection after = Inspect(dbPath);
    ASSERT_EQ(after.integrity, "ok");
    EXPECT_EQ(after.ids.contains("long"), saved.has_value()) << (saved ? "" : saved.error().message());
    if (saved) {
      EXPECT_EQ(after.lengths.at("long"), text.size());
    }
    EXPECT_EQ(after.ids.size(), saved ? 6u : 5u);
  }
  // A page is 4 KiB: such a save writes hundreds of them.
  EXPECT_GT(writes, 512);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, OneFailedWriteTest, ::testing::Values("delete", "wal"),
                         [](const auto& param) { return param.param; });

// A read-only data folder (no journal can be made next to the database) or a read-only
// database file: opening and reading work, writes fail with SQLite's error, nothing is lost.
TEST(StoreFaultTest, ReadOnlyFolderOrFileFailsWritesAndKeepsReading) {
  struct Case {
    std::string name;
    mode_t folderMode;
    mode_t fileMode;
    std::string writeError;
  };
  for (const Case& c : std::vector<Case>{
           {"read-only folder", 0500, 0600, "attempt to write a readonly database [1544]"},
           {"read-only database file", 0700, 0400, "attempt to write a readonly database [8]"},
       }) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string dir = home.path() + "/data";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const auto before = Populate(dir, 5);
    ASSERT_EQ(before.size(), 5u);
    ASSERT_EQ(::chmod((dir + "/corvanta.db").c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    const auto outcome = RunInChild([&](int fd) {
      if (!DropFileAccessOverrides()) return Report(fd, "cannot drop capabilities");
      SaveUntilFull(fd, dir);
    });
    ::chmod(dir.c_str(), 0700);
    ::chmod((dir + "/corvanta.db").c_str(), 0600);
    ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
    EXPECT_EQ(SavedIDs(outcome.report), std::set<std::string>{});
    EXPECT_NE(outcome.report.find("failed new-0: " + c.writeError), std::string::npos) << outcome.report;
    EXPECT_NE(outcome.report.find("read 5\ncreate failed\nclosed\n"), std::string::npos) << outcome.report;
    ExpectIntactAfterFault(dir, before, outcome.report);
  }
  {
    SCOPED_TRACE("first start in a read-only empty folder");
    TempHome home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0500), 0);
    const auto outcome = RunInChild([&](int fd) {
      if (!DropFileAccessOverrides()) return Report(fd, "cannot drop capabilities");
      auto store = storage::NewSQLiteStore(home.path());
      Report(fd, store ? "opened" : store.error().message());
    });
    ::chmod(home.path().c_str(), 0700);
    ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
    EXPECT_EQ(outcome.report, "unable to open database file\n");
  }
}

}  // namespace
}  // namespace corvanta::testing

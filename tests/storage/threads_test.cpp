// The store shared by threads, blocked by another connection, and killed mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/sqlite_store_testing.h"
#include "store_fixture.h"
#include "test_vfs.h"

namespace corvanta::storage::testing {
namespace {

// Every commit waits for the disk, and this test is about threads, not disks: it runs in
// memory-backed storage where the machine has one.
class SharedStoreTest : public StoreTest {
 protected:
  SharedStoreTest() : StoreTest(TempDir::MemoryBase()) {}
};

TEST_F(SharedStoreTest, ConcurrentCallsFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(store_->CreateSession(NewSession(Numbered("t", t))));

  std::vector<std::vector<std::string>> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string session = Numbered("t", t);
        auto& failed = failures[static_cast<std::size_t>(t)];
        for (int i = 0; i < kMessages; ++i) {
          Message m = NewMessage(session + "-" + std::to_string(i), session, Utc(2024, 1, 1) + std::chrono::seconds(i));
          m.Content = std::string(static_cast<std::size_t>(i), 'x');
          if (auto st = store_->SaveMessage(m); !st) failed.push_back("save: " + st.error().message());
          if (i % 10 == 0) {
            auto list = store_->ListSessions(50);
            if (!list) {
              failed.push_back("list: " + list.error().message());
            } else if (list->size() != kThreads) {
              failed.push_back("list size " + std::to_string(list->size()));
            }
          }
          if (i % 25 == 0) {
            auto s = store_->GetSession(session);
            if (!s) failed.push_back("get: " + s.error().message());
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], std::vector<std::string>{}) << "thread " << t;
    const std::string session = Numbered("t", t);
    auto messages = store_->GetMessages(session);
    ASSERT_TRUE(messages) << messages.error().message();
    ASSERT_EQ(messages->size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
      const Message& m = (*messages)[static_cast<std::size_t>(i)];
      EXPECT_EQ(m.ID, session + "-" + std::to_string(i));
      EXPECT_EQ(m.Content.size(), static_cast<std::size_t>(i));
    }
  }
}

// How one operation ended while another connection held the database locked.
struct LockedOutcome {
  std::string name;
  Status status;
  std::chrono::steady_clock::time_point start, end;
};

// Another connection of this process locks the file (BEGIN EXCLUSIVE) while five operations
// run, each on a store of its own so that their waits overlap; `release` lets go of the lock
// (it runs while the operations wait) and returns when it did. The operations' outcomes. The
// stores open through a VFS that shows which threads' busy waits have begun.
class LockedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(store_->CreateSession(NewSession("s1")));
    ASSERT_TRUE(store_->SaveMessage(NewMessage("m0", "s1")));
    for (int i = 0; i < 4; ++i) {
      others_.push_back(Open());
      ASSERT_TRUE(others_.back());
    }
  }
  void TearDown() override {
    for (auto& other : others_) EXPECT_TRUE(other->Close());
    StoreTest::TearDown();
  }

  std::vector<LockedOutcome> RunWhileLocked(const std::function<void(RawDB& locker)>& release) {
    using Clock = std::chrono::steady_clock;
    const auto drop = [](auto result) { return result ? Status{} : Status(std::unexpected(result.error())); };
    const std::vector<std::pair<std::string, std::function<Status()>>> operations = {
        {"SaveMessage", [&] { return store_->SaveMessage(NewMessage("m1", "s1")); }},
        {"CreateSession", [&] { return others_[0]->CreateSession(NewSession("s2")); }},
        {"ListSessions", [&] { return drop(others_[1]->ListSessions(10)); }},
        {"GetSession", [&] { return drop(others_[2]->GetSession("s1")); }},
        {"GetMessages", [&] { return drop(others_[3]->GetMessages("s1")); }},
    };
    std::vector<LockedOutcome> outcomes(operations.size());
    RawDB locker(DBPath());
    locker.Exec("BEGIN EXCLUSIVE");
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < operations.size(); ++i) {
        threads.emplace_back([&, i] {
          LockedOutcome& o = outcomes[i];
          o.name = operations[i].first;
          o.start = Clock::now();
          o.status = operations[i].second();
          o.end = Clock::now();
        });
      }
      release(locker);
    }
    return outcomes;
  }

  TestVFS vfs_;  // before the stores open (in SetUp); they close (in TearDown) before it goes
  std::vector<std::unique_ptr<SQLiteStore>> others_;
};

// The lock goes once every operation has begun to wait for it, well within the busy timeout:
// each waits for it and then succeeds. (Without the timeout, each would fail at once with the
// busy error.)
TEST_F(LockedStoreTest, LockReleasedWithinTheBusyTimeoutIsWaitedFor) {
  std::chrono::steady_clock::time_point released;
  const auto outcomes = RunWhileLocked([&](RawDB& locker) {
    // Bounded only so that a broken store cannot hang the test: the operations give up by
    // themselves after the busy timeout.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vfs_.sleepingThreads() < 5 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    released = std::chrono::steady_clock::now();
    locker.Exec("COMMIT");
  });
  for (const LockedOutcome& o : outcomes) {
    EXPECT_TRUE(o.status) << o.name << ": " << o.status.error().message();
    EXPECT_GE(o.end, released) << o.name << " ended before the lock was released";
  }
  auto messages = store_->GetMessages("s1");
  ASSERT_TRUE(messages) << messages.error().message();
  EXPECT_EQ(messages->size(), 2u);
  EXPECT_TRUE(store_->GetSession("s2"));
  // The listing left no read open on its connection: what that store writes next is committed
  // at once, for every other connection to see.
  ASSERT_TRUE(others_[1]->CreateSession(NewSession("s3")));
  EXPECT_TRUE(store_->GetSession("s3"));
}

// The lock is held past the busy timeout of 5 seconds: every operation fails with SQLite's busy
// error, and only after waiting at least that long; nothing is half done, and the store works
// again once the lock is gone. (The one test that waits the timeout out in real time: the wait
// is what a user meets.)
TEST_F(LockedStoreTest, LockHeldPastTheBusyTimeoutFailsWithBusyAfterIt) {
  std::vector<LockedOutcome> outcomes = RunWhileLocked([](RawDB&) {});  // released once all have ended
  for (const LockedOutcome& o : outcomes) {
    ASSERT_FALSE(o.status) << o.name;
    EXPECT_EQ(o.status.error().domain(), ErrorDomain::kSQLite) << o.name;
    EXPECT_EQ(o.status.error().code(), SQLITE_BUSY) << o.name;
    EXPECT_EQ(o.status.error().message(), "database is locked") << o.name;
    EXPECT_GE(o.end - o.start, std::chrono::milliseconds(5000)) << o.name << " gave up before the busy timeout";
  }
  auto after = store_->GetMessages("s1");
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_FALSE(store_->GetSession("s2"));
  EXPECT_TRUE(store_->SaveMessage(NewMessage("m1", "s1")));
  // Nor is the failed listing's transaction left open on its connection.
  ASSERT_TRUE(others_[1]->CreateSession(NewSession("s3")));
  EXPECT_TRUE(store_->GetSession("s3"));
}

// A lock held by another program: a first save waits it out for the busy timeout before it
// fails as busy, a retry tries once and fails at once, and neither changes the timeout of the
// saves after it. The waits are counted, not slept.
TEST(StoreLockTest, RetryNeverWaitsForALockAndAFirstSaveWaitsTheBusyTimeout) {
  TempDir dir(TempDir::MemoryBase());
  TestVFS vfs(/*instantSleeps=*/true);
  auto store = NewSQLiteStore(dir.path());
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->CreateSession(Session{"s", "chat", "t", NowLocal(), NowLocal(), {}, Metadata{}}));
  const Message m{"m", "s", "user", "while locked", NowLocal()};
  {
    RawDB locker(dir.path() + "/corvanta.db");
    locker.Exec("BEGIN EXCLUSIVE");

    const Status retry = (*store)->SaveMessage(m, SaveAttempt::kRetry);
    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error().code(), SQLITE_BUSY);
    EXPECT_EQ(vfs.sleptMicros(), 0) << "the retry waited for the lock";
    EXPECT_EQ(ReadPragmaForTesting(**store, "busy_timeout").value_or(""), "5000");

    const Status first = (*store)->SaveMessage(m);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code(), SQLITE_BUSY);
    EXPECT_EQ(vfs.sleptMicros(), 5'000'000) << "the first save did not wait the busy timeout out";
    locker.Exec("COMMIT");
  }
  ASSERT_TRUE((*store)->SaveMessage(m, SaveAttempt::kRetry));
  auto messages = (*store)->GetMessages("s");
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].Content, "while locked");
  EXPECT_TRUE((*store)->Close());
}

TEST(StoreDurabilityTest, SavedMessageSurvivesProcessKill) {
  TempDir tmp;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto store = NewSQLiteStore(tmp.path());
    if (!store) ::_exit(1);
    Message m{"m1", "s1", "user", "kept", ZonedTime{Utc(2024, 1, 1), 0}};
    if (!(*store)->SaveMessage(m)) ::_exit(2);
    const char saved = 1;
    if (::write(ready[1], &saved, 1) != 1) ::_exit(3);
    for (;;) ::pause();  // killed here, store still open
  }
  ::close(ready[1]);
  char saved = 0;
  const bool got = ::read(ready[0], &saved, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(got) << "the child did not save; exit status " << WEXITSTATUS(status);

  auto store = NewSQLiteStore(tmp.path());
  ASSERT_TRUE(store) << store.error().message();
  auto messages = (*store)->GetMessages("s1");
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].Content, "kept");
  EXPECT_TRUE((*store)->Close());
}

}  // namespace
}  // namespace corvanta::storage::testing

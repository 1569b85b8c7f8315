// The store shared by threads, blocked by another connection, and killed mid-run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "store_fixture.h"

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
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(store_->CreateSession(NewSession("t" + std::to_string(t))));

  std::vector<std::vector<std::string>> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string session = "t" + std::to_string(t);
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
    const std::string session = "t" + std::to_string(t);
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

// Another connection holds the file locked past the busy timeout (a wait of about five
// seconds). Each operation runs on its own store, so the waits overlap.
TEST_F(StoreTest, LockHeldElsewhereFailsEveryOperationWithBusy) {
  ASSERT_TRUE(store_->CreateSession(NewSession("s1")));
  ASSERT_TRUE(store_->SaveMessage(NewMessage("m0", "s1")));
  std::vector<std::unique_ptr<SQLiteStore>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(Open());
    ASSERT_TRUE(others.back());
  }
  std::vector<Status> outcomes(5);
  RawDB locker(DBPath());
  locker.Exec("BEGIN EXCLUSIVE");
  {
    auto drop = [](auto result) { return result ? Status{} : Status(std::unexpected(result.error())); };
    std::jthread save([&] { outcomes[0] = store_->SaveMessage(NewMessage("m1", "s1")); });
    std::jthread create([&] { outcomes[1] = others[0]->CreateSession(NewSession("s2")); });
    std::jthread list([&] { outcomes[2] = drop(others[1]->ListSessions(10)); });
    std::jthread get([&] { outcomes[3] = drop(others[2]->GetSession("s1")); });
    std::jthread messages([&] { outcomes[4] = drop(others[3]->GetMessages("s1")); });
  }
  locker.Exec("COMMIT");

  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_FALSE(outcomes[i]) << "operation " << i;
    EXPECT_EQ(outcomes[i].error().domain(), ErrorDomain::kSQLite) << i;
    EXPECT_EQ(outcomes[i].error().code(), SQLITE_BUSY) << i;
    EXPECT_EQ(outcomes[i].error().message(), "database is locked") << i;
  }
  // Nothing half-done, and the store works again once the lock is gone.
  auto after = store_->GetMessages("s1");
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_TRUE(store_->SaveMessage(NewMessage("m1", "s1")));
  for (auto& other : others) EXPECT_TRUE(other->Close());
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

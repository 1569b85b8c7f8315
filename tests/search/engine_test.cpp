// The engine as the windows use it: the database left untouched, saves found at once, counts,
// superseded searches, an index answering while it is built, and a worker that sleeps when idle.
#include <thread>

#include "common/file_io.h"
#include "search/database_reader.h"
#include "search/index_file.h"
#include "search/indexer.h"
#include "search/message_query.h"
#include "search_fixture.h"

namespace corvanta::search::testing {
namespace {

class EngineTest : public SearchTest {};

TEST_F(EngineTest, TheDatabaseIsNeverWritten) {
  const std::string s = AddSession("Untouched");
  for (int i = 0; i < 500; ++i) Save(s, "some text " + std::to_string(i), Utc(2024, 1, 1) + std::chrono::seconds(i));
  (void)store_->Close();
  store_.reset();
  auto before = ReadFile(DBPath());
  ASSERT_TRUE(before.has_value());
  StartEngine();
  WaitUntilIndexed(500);
  EXPECT_EQ(Search("text 4").count->count, 176U);  // the numbers below 500 with a digit 4
  EXPECT_EQ(Search("t").count->count, 500U);
  Waiter w;
  bool listed = false;
  engine_->ListSessions(0, 10, [&](Result<SessionPage>) {
    {
      std::lock_guard lock(w.mutex());
      listed = true;
    }
    w.Notify();
  });
  ASSERT_TRUE(w.WaitFor([&] { return listed; }));
  engine_->RequestCatchUp();
  StopEngine();
  auto after = ReadFile(DBPath());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(*before == *after) << "the database's bytes changed";
  for (const char* extra : {"-journal", "-wal", "-shm"}) {
    EXPECT_FALSE(ReadFile(DBPath() + extra).has_value()) << extra;
  }
}

// Replies keep arriving while the search window is open: each is found by the next search.
TEST_F(EngineTest, SavedMessagesAreFoundByTheNextSearch) {
  const std::string s = AddSession("Live");
  for (int i = 0; i < 100; ++i) Save(s, "older message " + std::to_string(i));
  StartEngine();
  WaitUntilIndexed(100);
  for (int i = 0; i < 20; ++i) {
    const std::string id = Save(s, "fresh reply number" + std::to_string(i) + " zebra", Utc(2025, 1, 1, 0, 0, i));
    const Answer a = Search("zebra", 1);
    ASSERT_FALSE(a.IDs().empty());
    EXPECT_EQ(a.IDs().front(), id) << i;
    EXPECT_EQ(a.count->count, static_cast<std::size_t>(i + 1));
  }
}

// Saves from another thread while searches run: nothing is lost or found twice.
TEST_F(EngineTest, IndexingAndSearchingAtOnce) {
  const std::string s = AddSession("Busy");
  StartEngine();
  WaitUntilIndexed(0);
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i)
      Save(s, "concurrent item " + std::to_string(i), Utc(2024, 1, 1) + std::chrono::seconds(i));
  });
  for (int i = 0; i < 50; ++i) {
    const Answer a = Search("concurrent", 10);
    ASSERT_TRUE(a.page && a.page->has_value());
    const auto ids = a.IDs();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  }
  writer.join();
  engine_->NoteSaved();
  WaitUntilIndexed(400);
  const Answer all = Search("concurrent item", 400);
  EXPECT_EQ(all.IDs().size(), 400U);
  EXPECT_EQ(all.count->count, 400U);
}

TEST_F(EngineTest, CountIsExactUpToTheCapThenCapped) {
  const std::string s = AddSession("Many");
  for (int i = 0; i < 1100; ++i) {
    Save(s, (i % 2 == 0 ? "even word " : "odd word ") + std::to_string(i), Utc(2024, 1, 1) + std::chrono::seconds(i));
  }
  StartEngine();
  WaitUntilIndexed(1100);
  const Answer even = Search("even");
  EXPECT_EQ(even.count->count, 550U);
  EXPECT_FALSE(even.count->capped);
  EXPECT_EQ(CountText(*even.count), "550");
  for (const char* typed : {"word", "wo", "w"}) {
    const Answer all = Search(typed);
    ASSERT_TRUE(all.count) << typed;
    EXPECT_TRUE(all.count->capped) << typed;
    EXPECT_EQ(CountText(*all.count), "1,000+") << typed;
    EXPECT_EQ(all.IDs().size(), 50U) << typed;
  }
}

TEST_F(EngineTest, ANewerSearchSupersedesTheOneBefore) {
  const std::string s = AddSession("Typing");
  for (int i = 0; i < 300; ++i) Save(s, "alpha beta gamma " + std::to_string(i));
  StartEngine();
  WaitUntilIndexed(300);
  std::mutex mu;
  std::vector<SearchEngine::Ticket> answered;
  Waiter w;
  const auto onPage = [&](SearchEngine::Ticket t, Result<SearchPage>) {
    {
      std::lock_guard lock(mu);
      answered.push_back(t);
    }
    w.Notify();
  };
  // Typed letter by letter, faster than the worker answers: at least the last one is answered,
  // and nothing comes for a search after a newer one was asked.
  SearchEngine::Ticket last = 0;
  for (const char* typed : {"a", "al", "alp", "alph", "alpha"}) last = engine_->Search({typed, 50, {}, true}, onPage);
  ASSERT_TRUE(w.WaitFor([&] {
    std::lock_guard lock(mu);
    return !answered.empty() && answered.back() == last;
  }));
  // A cancelled search is never answered.
  engine_->CancelSearch();
  const SearchEngine::Ticket cancelled = engine_->Search({"beta", 50, {}, true}, onPage);
  engine_->CancelSearch();
  EXPECT_EQ(Search("gamma", 1).IDs().size(), 1U);  // runs after whatever was left
  std::lock_guard lock(mu);
  for (std::size_t i = 1; i < answered.size(); ++i) EXPECT_LT(answered[i - 1], answered[i]);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), cancelled), 0);
}

// While the index is built, a search answers from the messages indexed so far, and says so.
TEST_F(EngineTest, APartialIndexAnswersForWhatItHolds) {
  const std::string s = AddSession("Big");
  std::vector<std::string> ids;
  const std::string filler(4000, 'x');
  for (int i = 0; i < 4000; ++i) ids.push_back(Save(s, "needle " + std::to_string(i) + " " + filler));
  auto db = OpenDatabaseReadOnly(DBPath());
  ASSERT_TRUE(db.has_value());
  auto index = SearchIndex::Open(IndexPath(), std::filesystem::canonical(DBPath()).string());
  ASSERT_TRUE(index.has_value()) << index.error().message();
  auto batch = IndexNextBatch(**db, **index);
  ASSERT_TRUE(batch.has_value());
  ASSERT_FALSE(batch->caughtUp);
  const std::int64_t indexed = (*index)->mark().count;
  ASSERT_GT(indexed, 0);
  ASSERT_LT(indexed, 4000);
  QueryContext context{db->get(), index->get(), {}};
  auto page = FindPage(context, ParseQuery("needle"), {"needle", 5, {}, false});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->page.hits.size(), 5U);
  EXPECT_EQ(page->page.hits[0].messageID, ids[static_cast<std::size_t>(indexed - 1)]);
  auto count = CountMatches(context, ParseQuery("needle"), page->verdicts);
  EXPECT_EQ(count->count, static_cast<std::size_t>(std::min<std::int64_t>(indexed, kCountCap)));
}

// Another program holds the database's write lock: indexing gives way and tries again later by
// itself (nothing else tells it), and a search waits a moment, then says the database is locked.
TEST_F(EngineTest, ALockedDatabaseIsTriedAgainLater) {
  const std::string s = AddSession("Locked");
  for (int i = 0; i < 10; ++i) Save(s, "before the lock " + std::to_string(i));
  StartEngine();
  WaitUntilIndexed(10);
  RawDB other(DBPath());
  other.Exec("BEGIN EXCLUSIVE");
  other.Exec("INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('m-locked', '" + s +
             "', 'user', 'written under the lock', '2030-01-01 00:00:00+00:00')");
  engine_->NoteSaved();  // the worker finds the database locked
  const Answer blocked = Search("lock");
  ASSERT_TRUE(blocked.page.has_value());
  EXPECT_FALSE(blocked.page->has_value());
  other.Exec("COMMIT");
  WaitUntilIndexed(11);
  EXPECT_EQ(Search("under the lock").IDs(), std::vector<std::string>{"m-locked"});
}

// Idle stays idle: once caught up, the worker sleeps until told something happened.
TEST_F(EngineTest, AnIdleWorkerDoesNotWakeUp) {
  const std::string s = AddSession("Idle");
  for (int i = 0; i < 50; ++i) Save(s, "quiet " + std::to_string(i));
  StartEngine();
  WaitUntilIndexed(50);
  (void)Search("quiet");
  const std::uint64_t before = engine_->WakeUps();
  // Nothing is asked of it for a while: no timer, no polling may wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine_->WakeUps(), before);
  Save(s, "loud");
  WaitUntilIndexed(51);
  EXPECT_GT(engine_->WakeUps(), before);
}

}  // namespace
}  // namespace corvanta::search::testing

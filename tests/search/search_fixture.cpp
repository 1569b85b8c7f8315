/*
 * Gives each test a real store and engine in a temporary folder and turns the engine's callbacks
 * into blocking calls. A test normally saves sessions and messages, starts the engine, waits for
 * the index and then searches. Callbacks store their result under a Waiter's mutex, release it and
 * notify, while the test's thread waits for its condition or the time limit.
 */
#include "search_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/file_io.h"
#include "search/index_file.h"

namespace corvanta::search::testing {

// A missing page and a failed search also give an empty list, so a test that expects no hits has
// to check the page itself.
std::vector<std::string> Answer::IDs() const {
  std::vector<std::string> ids;
  if (page && page->has_value()) {
    for (const MessageHit& h : (*page)->hits) ids.push_back(h.messageID);
  }
  return ids;
}

// Taking the mutex for a moment closes the gap between a waiter's check and its sleep, which
// matters when the condition reads state this mutex does not guard, such as the engine's progress.
// The caller must not hold the mutex, or this deadlocks.
void Waiter::Notify() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

void SearchTest::SetUp() {
  ASSERT_TRUE(MkdirAll(dir_.path() + "/data"));
  auto store = storage::NewSQLiteStore(dir_.path() + "/data");
  ASSERT_TRUE(store.has_value()) << store.error().message();
  store_ = std::move(*store);
}

// The engine goes first, as its callback uses members of this fixture. The store is null if SetUp
// failed.
void SearchTest::TearDown() {
  engine_.reset();
  if (store_) (void)store_->Close();
}

// canonical() needs the database file to exist and throws otherwise.
std::string SearchTest::IndexPath() const {
  return IndexPathFor(CacheFolder(), std::filesystem::canonical(DBPath()).string());
}

std::string SearchTest::AddSession(const std::string& title, SysTime updated) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++uuid_);
  storage::Session s;
  s.ID = id;
  s.ToolType = "chat";
  s.Title = title;
  s.CreatedAt = ZonedTime{updated, 0};
  s.UpdatedAt = ZonedTime{updated, 0};
  s.Metadata = storage::Metadata{};
  EXPECT_TRUE(store_->CreateSession(s));
  return s.ID;
}

std::string SearchTest::Save(const std::string& sessionID, const std::string& content, SysTime at,
                             const std::string& role) {
  return SaveAt(sessionID, content, ZonedTime{at, 0}, role);
}

std::string SearchTest::SaveAt(const std::string& sessionID, const std::string& content, ZonedTime at,
                               const std::string& role) {
  char id[40];
  // Sessions and messages share one counter and differ in the first digit, so no ID repeats within
  // a test. The 36 characters and the final NUL fit in the buffer.
  std::snprintf(id, sizeof id, "10000000-0000-4000-8000-%012d", ++uuid_);
  storage::Message m{id, sessionID, role, content, at};
  EXPECT_TRUE(store_->SaveMessage(m));
  if (engine_) engine_->NoteSaved();
  return m.ID;
}

// Both steps are needed: the file cannot be created while a folder has its name.
void SearchTest::BlockCacheFolder() {
  std::filesystem::remove_all(CacheFolder());
  std::ofstream(CacheFolder()) << "not a folder";
}

void SearchTest::StartEngine() {
  // Assigning alone would build the new engine while the old one still ran, and a late report from
  // the old one could overwrite the cleared progress.
  engine_.reset();
  lastProgress_ = {};
  engine_ =
      std::make_unique<SearchEngine>(SearchEngine::Settings{DBPath(), CacheFolder(), [this](const IndexProgress& p) {
                                                              {
                                                                std::lock_guard lock(progressWaiter_.mutex());
                                                                lastProgress_ = p;
                                                              }
                                                              progressWaiter_.Notify();
                                                            }});
}

void SearchTest::WaitUntilIndexed(std::int64_t messages) {
  // The engine's own figure, not only the last report: what it says is what a search sees.
  const bool ok = progressWaiter_.WaitFor([&] {
    lastProgress_ = engine_->Progress();
    return (lastProgress_.state == IndexProgress::State::kReady && lastProgress_.indexed == messages) ||
           lastProgress_.state == IndexProgress::State::kBypassed;
  });
  ASSERT_TRUE(ok) << "the index did not catch up: " << lastProgress_.indexed << " of " << lastProgress_.total;
}

Answer SearchTest::Search(const std::string& text, std::size_t limit, bool count, std::optional<MessageKey> after) {
  // Shared with the callbacks, so that one arriving after the time limit still writes to live
  // objects.
  auto answer = std::make_shared<Answer>();
  auto waiter = std::make_shared<Waiter>();
  SearchRequest request{text, limit, after, count};
  engine_->Search(
      request,
      [answer, waiter](SearchEngine::Ticket, Result<SearchPage> page) {
        {
          std::lock_guard lock(waiter->mutex());
          answer->page = std::move(page);
        }
        waiter->Notify();
      },
      [answer, waiter](SearchEngine::Ticket, SearchCount c) {
        {
          std::lock_guard lock(waiter->mutex());
          answer->count = c;
        }
        waiter->Notify();
      });
  // True when the answer arrived in time. A failed page ends the wait even without a count.
  const bool pageFailed = [&] {
    return waiter->WaitFor(
        [&] { return answer->page.has_value() && (!count || answer->count || !answer->page->has_value()); });
  }();
  EXPECT_TRUE(pageFailed) << "no answer for \"" << text << "\"";
  std::lock_guard lock(waiter->mutex());
  return *answer;
}

}  // namespace corvanta::search::testing

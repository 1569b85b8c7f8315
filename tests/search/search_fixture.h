#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "search/search_engine.h"
#include "storage/sqlite_store.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace corvanta::search::testing {

using corvanta::testing::TempDir;

using corvanta::testing::RawDB;
using corvanta::testing::Utc;

// What a search answered: the page (or its error) and the count.
struct Answer {
  std::optional<Result<SearchPage>> page;
  std::optional<SearchCount> count;
  // The message IDs of the page, in its order.
  [[nodiscard]] std::vector<std::string> IDs() const;
};

// Waits for callbacks of an engine on the test's thread.
class Waiter {
 public:
  void Notify();
  // Waits until `done` holds (checked under the lock after each Notify), up to kHangLimit.
  template <class Pred>
  bool WaitFor(Pred done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return done(); });
  }
  std::mutex& mutex() { return mu_; }

 private:
  static constexpr std::chrono::milliseconds kLimit{60'000};
  std::mutex mu_;
  std::condition_variable cv_;
};

// A real store in a temporary folder, a cache folder beside it, and an engine on both.
class SearchTest : public ::testing::Test {
 protected:
  explicit SearchTest(const std::string& base = TempDir::MemoryBase()) : dir_(base) {}
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::string DBPath() const { return dir_.path() + "/data/corvanta.db"; }
  [[nodiscard]] std::string CacheFolder() const { return dir_.path() + "/cache"; }
  [[nodiscard]] std::string IndexPath() const;

  // A new session (its ID is returned), updated at `updated`.
  std::string AddSession(const std::string& title, SysTime updated = Utc(2024, 1, 1));
  // Saves a message through the store; returns its ID. Tells the engine when there is one.
  std::string Save(const std::string& sessionID, const std::string& content, SysTime at = Utc(2024, 1, 1),
                   const std::string& role = "user");
  // The same with the time as a ZonedTime (an offset of its own).
  std::string SaveAt(const std::string& sessionID, const std::string& content, ZonedTime at,
                     const std::string& role = "user");

  // Takes the index away and puts a file where the cache folder should be, so none can be kept.
  void BlockCacheFolder();

  // Starts the engine (again, when one runs: the old one goes first).
  void StartEngine();
  void StopEngine() { engine_.reset(); }
  // Waits until the index is ready with `messages` messages, or bypassed.
  void WaitUntilIndexed(std::int64_t messages);
  // Runs a search and waits for its page and (when asked) count.
  Answer Search(const std::string& text, std::size_t limit = 50, bool count = true,
                std::optional<MessageKey> after = std::nullopt);
  [[nodiscard]] IndexProgress Progress() const { return engine_->Progress(); }

  TempDir dir_;
  std::unique_ptr<storage::SQLiteStore> store_;
  std::unique_ptr<SearchEngine> engine_;
  Waiter progressWaiter_;
  IndexProgress lastProgress_;
  int uuid_ = 0;
};

}  // namespace corvanta::search::testing

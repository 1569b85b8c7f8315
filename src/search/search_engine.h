#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "search/search_types.h"

// Search over every stored conversation, without Qt: the engine behind the search window, the
// session rows' descriptions and the index that makes it fast.
//
// One long-lived worker thread owns everything: a read-only connection of its own to corvanta.db
// (search never writes it, whatever state the cache is in) and the index file in the cache
// folder (search/index_file.h). It keeps the index up to date by reading the messages after the
// last indexed one in short transactions, and otherwise sleeps until it is told something
// happened: NoteSaved() after a save, RequestCatchUp() when the search window opens (another
// program may have changed the database). It never polls and never wakes on a timer while the
// index is up to date; only a database locked by someone else makes it try again after a while.
//
// Searches run on the same worker, one at a time, before any further indexing. A newer Search()
// supersedes a pending one and interrupts a running one: a superseded search gets no callback.
//
// Every callback runs on the worker thread, never on the caller's: a Qt caller hands the result
// to its UI thread (QMetaObject::invokeMethod with Qt::QueuedConnection, guarded by a QPointer
// or a flag that its receiver clears when it goes). A callback must not block, and may call the
// engine again (Search, NoteSaved...) but must not destroy it.
//
// Whatever the cache holds — nothing, a half-built index, garbage, a truncated file, another
// database's index, a read-only folder, a file deleted while running — the engine rebuilds the
// index or answers without it by reading the messages; it never fails the program and never
// gives an answer that the database does not hold.
//
// Create it only after the workspace's first paint: the constructor starts the worker, which at
// once opens the database and the index and starts catching up.
//
// For the windows built on it:
//  - search window: Search() as the user types (each call supersedes the last; show the page,
//    then the count, CountText() for "1,000+"); a blank field (IsBlankQuery, query_text.h) lists
//    ListSessions() instead, page by page; RequestCatchUp() when it opens, CancelSearch() when it
//    closes; Progress()/SetProgressListener() for the indicator while the index is built, and
//    to search again when a catch-up brought new messages. A hit's messageID and match (bytes of
//    the stored content) say where to scroll and what to mark; snippet.match marks its line.
//  - find bar: no engine at all. Fold what was typed once with FoldCase (case_fold.h) and call
//    FindAll/CountAll (find_text.h) on each message's content on the UI thread; the ranges are
//    bytes of that content.
//  - session rows: FirstUserMessages() for their tooltips and accessible descriptions.
//  - after every SaveMessage (user message or reply): NoteSaved().
namespace corvanta::search {

class SearchEngine {
 public:
  struct Settings {
    std::string databasePath;  // corvanta.db, as the store opened it
    // Where the index file goes; empty for DefaultCacheFolder() ($XDG_CACHE_HOME/Corvanta).
    std::string cacheFolder;
    // The first progress listener (see SetProgressListener), in place before the worker starts,
    // so that no report is missed.
    std::function<void(const IndexProgress&)> onProgress;
  };

  // Identifies one Search() call in its callbacks.
  using Ticket = std::uint64_t;
  using PageCallback = std::function<void(Ticket, Result<SearchPage>)>;
  using CountCallback = std::function<void(Ticket, SearchCount)>;

  explicit SearchEngine(Settings settings);
  // Interrupts whatever runs and waits for the worker (a few milliseconds): no callback runs
  // after it returns.
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  // A message was saved: index it. Cheap and never blocks (call it on the UI thread right after
  // SaveMessage). A save is searchable within a moment of this call.
  void NoteSaved();
  // Catch up with changes made by anyone (another instance of the program, a restored backup),
  // also checking that the index still belongs to the database, and try again to keep an index
  // when there was none. For the search window's opening.
  void RequestCatchUp();

  // Looks for messages that contain every word of `request.text` (blank text: an empty page;
  // list the sessions instead). `onPage` gets the page, then, when `request.count` is set and
  // `onCount` given, `onCount` gets the number of matches (up to kCountCap). Either may be left
  // out by a newer Search() or CancelSearch(). Errors (a database that cannot be read, or
  // stays locked) come to `onPage`.
  Ticket Search(SearchRequest request, PageCallback onPage, CountCallback onCount = {});
  // Drops the pending or running search (the search window closed).
  void CancelSearch();

  // The sessions of the empty query: [offset, offset + limit) in the store's order.
  void ListSessions(std::int64_t offset, std::int64_t limit, std::function<void(Result<SessionPage>)> done);
  // The start of the first user message of each session (id, preview), for the session rows'
  // tooltips and accessible descriptions.
  void FirstUserMessages(std::vector<std::string> sessionIDs,
                         std::function<void(Result<std::vector<std::pair<std::string, std::string>>>)> done);

  // The index's progress now, from any thread.
  [[nodiscard]] IndexProgress Progress() const;
  // Called on the worker when the progress changes: on every change of state, when a catch-up
  // ends, and about four times a second while building. Replaces the listener before.
  void SetProgressListener(std::function<void(const IndexProgress&)> listener);

  // How often the worker has woken from its sleep, for telling that an idle engine stays idle.
  [[nodiscard]] std::uint64_t WakeUps() const { return wakeUps_.load(); }

 private:
  struct Worker;
  struct PendingSearch {
    Ticket ticket = 0;
    SearchRequest request;
    PageCallback onPage;
    CountCallback onCount;
  };
  using Job = std::function<void(Worker&)>;

  void Run();
  void Post(Job job);
  void SetProgress(const IndexProgress& progress, bool force);
  [[nodiscard]] bool ShouldStop() const { return stop_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool SearchWaiting() const {
    std::lock_guard lock(mu_);
    return pending_.has_value() || stop_.load();
  }
  [[nodiscard]] bool Superseded(Ticket ticket) const {
    return ShouldStop() || latestTicket_.load(std::memory_order_relaxed) != ticket;
  }

  const Settings settings_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  std::optional<PendingSearch> pending_;
  std::deque<Job> jobs_;
  bool catchUpWanted_ = true;
  bool recheckWanted_ = true;
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  IndexProgress progress_;
  std::function<void(const IndexProgress&)> listener_;
  std::chrono::steady_clock::time_point lastReported_{};

  std::atomic<bool> stop_{false};
  std::atomic<Ticket> latestTicket_{0};
  std::atomic<Ticket> runningTicket_{0};  // 0 while no search runs
  std::atomic<std::uint64_t> wakeUps_{0};
  std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace corvanta::search

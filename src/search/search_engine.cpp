#include "search/search_engine.h"

#include <climits>
#include <cstdlib>

#include "search/database_reader.h"
#include "search/index_file.h"
#include "search/indexer.h"
#include "search/message_query.h"
#include "search/query_text.h"
#include "search/session_listing.h"
#include "search/sqlite_util.h"

namespace corvanta::search {

namespace {

// A tail of unindexed messages this short is indexed before a search runs, so what was just
// saved is found; a longer one (while building) is left to the catch-up, and the search answers
// from what is indexed.
constexpr std::int64_t kTailBeforeSearch = 500;
// After a locked read, the first wait before trying again, and the longest.
constexpr auto kFirstRetry = std::chrono::milliseconds(20);
constexpr auto kLongestRetry = std::chrono::milliseconds(2000);
// While building, progress is reported about this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// How long a search or a listing waits for a writer's commit to finish before it reports the
// database as locked. Indexing never waits: it tries again later.
constexpr int kSearchBusyMillis = 2000;
// How many virtual-machine steps SQLite takes between two looks at whether to stop.
constexpr int kProgressSteps = 1000;

// The path as the file system resolves it, so two spellings of one database share one index.
std::string Canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

// What only the worker thread touches.
struct SearchEngine::Worker {
  SearchEngine& engine;
  std::string databasePath;
  std::string indexPath;
  std::unique_ptr<Database> database;
  std::unique_ptr<SearchIndex> index;
  bool bypass = false;  // no index can be kept: searches read the database
  bool waitForLocks = false;
  std::chrono::milliseconds retryDelay = kFirstRetry;
  std::int64_t databaseLast = 0;

  explicit Worker(SearchEngine& e) : engine(e) {
    databasePath = Canonical(e.settings_.databasePath);
    const std::string folder = e.settings_.cacheFolder.empty() ? DefaultCacheFolder() : e.settings_.cacheFolder;
    indexPath = IndexPathFor(folder, databasePath);
  }

  static int StopCheck(void* self) {
    const auto* engine = static_cast<const SearchEngine*>(self);
    if (engine->ShouldStop()) return 1;
    const Ticket running = engine->runningTicket_.load(std::memory_order_relaxed);
    return running != 0 && engine->Superseded(running) ? 1 : 0;
  }

  IndexProgress Progress() const {
    IndexProgress p;
    if (!database) {
      p.state = IndexProgress::State::kUnavailable;
      return p;
    }
    if (!index) {
      p.state = IndexProgress::State::kBypassed;
      p.total = databaseLast;
      return p;
    }
    const IndexMark& m = index->mark();
    p.indexed = m.count;
    p.total = m.count + std::max<std::int64_t>(0, databaseLast - m.lastRowid);
    p.state = p.indexed >= p.total ? IndexProgress::State::kReady : IndexProgress::State::kBuilding;
    return p;
  }

  void Report(bool force = false) { engine.SetProgress(Progress(), force); }

  void ReleaseMemory() {
    if (database) sqlite3_db_release_memory(database->get());
    if (index) sqlite3_db_release_memory(index->db());
  }

  // Opens what is not open yet. Returns false when the database cannot be read.
  bool EnsureOpen() {
    if (!database) {
      auto db = OpenDatabaseReadOnly(databasePath);
      if (!db) return false;
      database = std::move(*db);
      WaitForLocks(waitForLocks);
      sqlite3_progress_handler(database->get(), kProgressSteps, StopCheck, &engine);
    }
    if (!index && !bypass) OpenIndex();
    return true;
  }

  void OpenIndex() {
    auto opened = SearchIndex::Open(indexPath, databasePath);
    if (!opened) {
      bypass = true;
      index.reset();
      return;
    }
    index = std::move(*opened);
    sqlite3_progress_handler(index->db(), kProgressSteps, StopCheck, &engine);
  }

  // Starts the index again from nothing (damaged, deleted, or another database's).
  void Rebuild() {
    index.reset();
    SearchIndex::Remove(indexPath);
    OpenIndex();
    SetCatchUp(true);
  }

  void SetCatchUp(bool wanted) {
    std::lock_guard lock(engine.mu_);
    engine.catchUpWanted_ = wanted;
    if (wanted) engine.retryAt_.reset();
  }

  // Whether the index is still the file opened and still this database's; rebuilds it when not.
  // False when the database could not be read to tell.
  bool CheckIndex() {
    if (!index) return true;
    if (!index->StillInPlace()) {
      Rebuild();
      return true;
    }
    auto matches = IndexMatchesDatabase(*database, *index);
    if (!matches) return false;
    if (!*matches) Rebuild();
    return true;
  }

  // An index failure: start it again; when even that fails, go on without one.
  void IndexFailed() {
    Rebuild();
    Report(true);
  }

  // Whether reads on the database wait a moment for a lock (searches) or give up at once.
  void WaitForLocks(bool wait) {
    waitForLocks = wait;
    if (database) sqlite3_busy_timeout(database->get(), wait ? kSearchBusyMillis : 0);
  }

  // One step of catching up.
  void CatchUpStep(bool recheck) {
    if (!EnsureOpen()) {
      Report(true);
      SetCatchUp(false);
      return;
    }
    if (recheck && bypass) {
      bypass = false;
      OpenIndex();
    }
    if (!index) {
      if (auto last = LastMessageRowid(*database)) databaseLast = *last;
      SetCatchUp(false);
      Report(true);
      return;
    }
    if (recheck || !index->StillInPlace()) {
      if (!CheckIndex()) return LockedOut();
    }
    if (!index) return CatchUpStep(false);
    auto batch = IndexNextBatch(*database, *index, [this] { return engine.SearchWaiting(); });
    if (!batch) {
      if (IsIndexError(batch.error())) return IndexFailed();
      if (IsBusy(batch.error())) return LockedOut();
      // The database cannot be read as it is: nothing to index until told again.
      SetCatchUp(false);
      Report(true);
      return;
    }
    databaseLast = batch->databaseLast;
    if (batch->lockedOut) {
      LockedOut();
    } else {
      retryDelay = kFirstRetry;
    }
    if (batch->caughtUp) SetCatchUp(false);
    Report(batch->caughtUp);
  }

  // The database is locked by a writer: try again later, waiting longer each time.
  void LockedOut() {
    std::lock_guard lock(engine.mu_);
    engine.retryAt_ = std::chrono::steady_clock::now() + retryDelay;
    retryDelay = std::min(retryDelay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
  }

  void RunSearch(PendingSearch& s) {
    const auto deliverError = [&](Error e) {
      if (!engine.Superseded(s.ticket)) s.onPage(s.ticket, std::unexpected(std::move(e)));
    };
    if (!EnsureOpen()) {
      Report(true);
      return deliverError(Error("search: the conversation database cannot be read"));
    }
    const ParsedQuery query = ParseQuery(s.request.text);
    if (query.blank()) {
      SearchPage empty;
      empty.progress = Progress();
      if (!engine.Superseded(s.ticket)) s.onPage(s.ticket, std::move(empty));
      if (s.request.count && s.onCount && !engine.Superseded(s.ticket)) s.onCount(s.ticket, SearchCount{});
      return;
    }
    engine.runningTicket_.store(s.ticket);
    struct Running {
      std::atomic<Ticket>& t;
      ~Running() { t.store(0); }
    } running{engine.runningTicket_};
    const auto abandon = [this, ticket = s.ticket] { return engine.Superseded(ticket); };

    if (index && !s.request.after) {
      if (!CheckIndex()) return deliverError(Error("search: the conversation database is locked"));
      // What was saved a moment ago is found now rather than after the next catch-up.
      if (auto last = LastMessageRowid(*database)) databaseLast = *last;
      while (index && databaseLast > index->mark().lastRowid &&
             databaseLast - index->mark().lastRowid <= kTailBeforeSearch && !abandon()) {
        auto batch = IndexNextBatch(*database, *index);
        if (!batch) {
          if (IsIndexError(batch.error())) IndexFailed();
          break;
        }
        databaseLast = batch->databaseLast;
        if (batch->caughtUp) {
          SetCatchUp(false);
          Report(true);
          break;
        }
      }
    }
    QueryContext context{database.get(), index.get(), abandon};
    auto page = FindPage(context, query, s.request);
    if (!page && IsIndexError(page.error()) && !IsInterrupt(page.error())) {
      // A damaged index answers nothing: this search reads the database, the index starts again.
      IndexFailed();
      context.index = nullptr;
      page = FindPage(context, query, s.request);
    }
    if (!page) {
      if (IsInterrupt(page.error())) return;
      return deliverError(page.error());
    }
    page->page.progress = Progress();
    if (context.index == nullptr && index) page->page.progress.indexed = 0;
    if (engine.Superseded(s.ticket)) return;
    s.onPage(s.ticket, std::move(page->page));
    if (!s.request.count || !s.onCount) return;
    std::optional<SearchCount> count = page->count;
    if (!count) {
      auto counted = CountMatches(context, query, page->verdicts);
      if (!counted) {
        if (IsIndexError(counted.error()) && !IsInterrupt(counted.error())) IndexFailed();
        return;  // the page stands; only its count is missing
      }
      count = *counted;
    }
    if (!engine.Superseded(s.ticket)) s.onCount(s.ticket, *count);
  }
};

SearchEngine::SearchEngine(Settings settings) : settings_(std::move(settings)) {
  listener_ = settings_.onProgress;
  thread_ = std::thread([this] { Run(); });
}

SearchEngine::~SearchEngine() {
  {
    std::lock_guard lock(mu_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SearchEngine::NoteSaved() {
  {
    std::lock_guard lock(mu_);
    catchUpWanted_ = true;
    retryAt_.reset();
  }
  wake_.notify_one();
}

void SearchEngine::RequestCatchUp() {
  {
    std::lock_guard lock(mu_);
    catchUpWanted_ = true;
    recheckWanted_ = true;
    retryAt_.reset();
  }
  wake_.notify_one();
}

SearchEngine::Ticket SearchEngine::Search(SearchRequest request, PageCallback onPage, CountCallback onCount) {
  Ticket ticket;
  {
    std::lock_guard lock(mu_);
    ticket = latestTicket_.load() + 1;
    latestTicket_.store(ticket);
    pending_ = PendingSearch{ticket, std::move(request), std::move(onPage), std::move(onCount)};
  }
  wake_.notify_one();
  return ticket;
}

void SearchEngine::CancelSearch() {
  std::lock_guard lock(mu_);
  latestTicket_.store(latestTicket_.load() + 1);
  pending_.reset();
}

void SearchEngine::Post(Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SearchEngine::ListSessions(std::int64_t offset, std::int64_t limit,
                                std::function<void(Result<SessionPage>)> done) {
  Post([offset, limit, done = std::move(done)](Worker& w) {
    if (!w.EnsureOpen()) return done(std::unexpected(Error("search: the conversation database cannot be read")));
    done(ListSessionsPage(*w.database, offset, limit, [&w] { return w.engine.ShouldStop(); }));
  });
}

void SearchEngine::FirstUserMessages(
    std::vector<std::string> sessionIDs,
    std::function<void(Result<std::vector<std::pair<std::string, std::string>>>)> done) {
  Post([ids = std::move(sessionIDs), done = std::move(done)](Worker& w) {
    if (!w.EnsureOpen()) return done(std::unexpected(Error("search: the conversation database cannot be read")));
    done(search::FirstUserMessages(*w.database, ids, [&w] { return w.engine.ShouldStop(); }));
  });
}

IndexProgress SearchEngine::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

void SearchEngine::SetProgressListener(std::function<void(const IndexProgress&)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

void SearchEngine::SetProgress(const IndexProgress& progress, bool force) {
  std::function<void(const IndexProgress&)> listener;
  {
    std::lock_guard lock(mu_);
    const bool stateChanged = progress.state != progress_.state;
    const auto now = std::chrono::steady_clock::now();
    const bool changed = progress != progress_;
    progress_ = progress;
    if (!changed && !force) return;
    if (!force && !stateChanged && now - lastReported_ < kProgressEvery) return;
    lastReported_ = now;
    listener = listener_;
  }
  if (listener) listener(progress);
}

void SearchEngine::Run() {
  Worker worker(*this);
  for (;;) {
    std::optional<PendingSearch> search;
    Job job;
    bool catchUp = false;
    bool recheck = false;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (stop_.load()) return;
        if (pending_ || !jobs_.empty()) break;
        if (catchUpWanted_ && !retryAt_) break;
        if (catchUpWanted_) {
          // Only a locked database brings a timed wait: there is work left to do.
          const auto at = *retryAt_;
          if (wake_.wait_until(lock, at) == std::cv_status::timeout && retryAt_ && *retryAt_ == at) {
            retryAt_.reset();
          }
        } else {
          wake_.wait(lock);
        }
        wakeUps_.fetch_add(1);
      }
      if (pending_) {
        search = std::move(pending_);
        pending_.reset();
      } else if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        catchUp = true;
        recheck = recheckWanted_;
        recheckWanted_ = false;
      }
    }
    if (search) {
      worker.WaitForLocks(true);
      worker.RunSearch(*search);
    } else if (job) {
      worker.WaitForLocks(true);
      job(worker);
    } else if (catchUp) {
      worker.WaitForLocks(false);
      worker.CatchUpStep(recheck);
    }
    // Whatever ran, the database's lock goes before the worker waits again.
    if (worker.database) worker.database->reads().Release();
    // Going to sleep with nothing left to do: the connections' page caches go too, so that an
    // engine that follows saves for days holds no more than one that has just started.
    bool idle = false;
    {
      std::lock_guard lock(mu_);
      idle = !pending_ && jobs_.empty() && !catchUpWanted_;
    }
    if (idle) worker.ReleaseMemory();
  }
}

}  // namespace corvanta::search

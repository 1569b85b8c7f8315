#include "search/message_query.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "search/case_fold.h"
#include "search/database_reader.h"
#include "search/index_file.h"
#include "search/sqlite_util.h"

namespace corvanta::search {
namespace {

using storage::sql::Query;

Error Interrupted() { return Error("search superseded", ErrorDomain::kSQLite, SQLITE_INTERRUPT); }

// The columns read of a message, in this order in every statement below.
constexpr std::string_view kMessageColumns = "content, id, session_id, role, timestamp";

ZonedTime TimeOf(const Query& q, int column) {
  ZonedTime t;
  if (!q.ReadTime(column, t)) return ZeroTime();
  return t;
}

// A message read from the database that may become a hit.
class Judge {
 public:
  explicit Judge(const ParsedQuery& query) : query_(query) {}

  // Whether the content holds every word. Its folded form is kept for Hit().
  bool Matches(std::string_view content) {
    mapped_.Assign(content);
    for (const std::string& w : query_.words) {
      if (mapped_.text().find(w) == std::string::npos) return false;
    }
    return true;
  }

  // The hit for the message that Matches() accepted last, from the statement's current row
  // (kMessageColumns).
  MessageHit Hit(const Query& q, std::string_view content, const MessageKey& key) {
    MessageHit hit;
    hit.key = key;
    (void)q.ReadText(1, hit.messageID);
    (void)q.ReadText(2, hit.sessionID);
    (void)q.ReadText(3, hit.role);
    hit.timestamp = TimeOf(q, 4);
    std::size_t first = std::string::npos;
    std::size_t firstEnd = 0;
    for (const std::string& w : query_.words) {
      const std::size_t at = mapped_.text().find(w);
      if (at < first) {
        first = at;
        firstEnd = at + w.size();
      }
    }
    hit.match = {mapped_.OriginalOffset(first), mapped_.OriginalOffset(firstEnd)};
    hit.snippet = MakeSnippet(content, hit.match);
    return hit;
  }

 private:
  const ParsedQuery& query_;
  FoldedText mapped_;
};

// The newest `limit` hits, kept as a heap whose front is the oldest of them.
class Page {
 public:
  explicit Page(std::size_t limit) : limit_(limit) {}
  [[nodiscard]] bool full() const { return hits_.size() >= limit_; }
  [[nodiscard]] const MessageKey& last() const { return hits_.front().key; }
  // Whether a message with `key` would enter the page.
  [[nodiscard]] bool Admits(const MessageKey& key) const { return !full() || NewerFirst(key, last()); }
  void Add(MessageHit hit) {
    if (limit_ == 0) return;
    if (full()) {
      std::pop_heap(hits_.begin(), hits_.end(), Order);
      hits_.pop_back();
    }
    hits_.push_back(std::move(hit));
    std::push_heap(hits_.begin(), hits_.end(), Order);
  }
  std::vector<MessageHit> Take() && {
    std::sort_heap(hits_.begin(), hits_.end(), Order);
    return std::move(hits_);
  }

 private:
  static bool Order(const MessageHit& a, const MessageHit& b) { return NewerFirst(a.key, b.key); }
  std::size_t limit_;
  std::vector<MessageHit> hits_;
};

// The database's messages, newest rowid first, in short read transactions: a cursor that picks
// up after the last row it gave whenever a transaction had to end.
class DatabaseWalk {
 public:
  explicit DatabaseWalk(Database& db)
      : db_(db.get()),
        reads_(db.reads()),
        scan_(db.Prepared("SELECT " + std::string(kMessageColumns) +
                          ", rowid FROM messages WHERE rowid < ?1 ORDER BY rowid DESC")) {}

  // Calls `row(rowid, query, content)` for each message below rowid `below`, newest rowid
  // first, until it returns false.
  template <class Row>
  Status Each(const std::function<bool()>& abandon, Row&& row,
              std::int64_t below = std::numeric_limits<std::int64_t>::max()) {
    for (;;) {
      if (auto st = reads_.Hold(); !st) return st;
      bool more = false;
      {
        auto q = scan_.Use(db_);
        if (!q) return std::unexpected(q.error());
        if (auto st = q->BindInt64(1, below); !st) return st;
        for (;;) {
          if (abandon && abandon()) return std::unexpected(Interrupted());
          auto rc = q->Step();
          if (!rc) return std::unexpected(rc.error());
          if (*rc == SQLITE_DONE) break;
          below = q->Int64(5);
          if (!row(below, *q, ColumnText(scan_.raw(), 0))) return {};
          if (reads_.Spent()) {
            more = true;
            break;
          }
        }
      }
      if (!more) return {};
      // The statement was reset on leaving the block above, so the lock really goes here.
      reads_.Release();
    }
  }

 private:
  sqlite3* db_;
  ShortReads& reads_;
  Statement& scan_;
};

// One message read by rowid, in short read transactions.
class DatabaseLookup {
 public:
  explicit DatabaseLookup(Database& db)
      : db_(db.get()),
        reads_(db.reads()),
        byRowid_(db.Prepared("SELECT " + std::string(kMessageColumns) + " FROM messages WHERE rowid = ?1")) {}

  // Calls `row(query, stmt)` when the message exists; returns whether it does.
  template <class Row>
  Result<bool> Read(std::int64_t rowid, Row&& row) {
    if (auto st = reads_.Hold(); !st) return std::unexpected(st.error());
    bool found = false;
    {
      auto q = byRowid_.Use(db_);
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindInt64(1, rowid); !st) return std::unexpected(st.error());
      auto rc = q->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SQLITE_ROW) {
        found = true;
        row(*q, ColumnText(byRowid_.raw(), 0));
      }
    }
    reads_.Breathe();
    return found;
  }
  void Breathe() { reads_.Breathe(); }

 private:
  sqlite3* db_;
  ShortReads& reads_;
  Statement& byRowid_;
};

// A candidate from the index: its rowid, its key and the running maximum up to it.
struct Candidate {
  MessageKey key;
  Instant bound;
};

// Calls `each(candidate)` for the index's candidates for `query`, newest rowid first, until it
// returns false.
template <class Each>
Status EachCandidate(SearchIndex& index, const ParsedQuery& query, const std::function<bool()>& abandon, Each&& each) {
  const bool byTrigrams = !query.trigrams.empty();
  const std::string match = query.MatchExpression();
  const auto fromIndex = [](Error e) { return std::unexpected(Error::Wrap(kIndexErrorContext, std::move(e))); };
  auto q = (byTrigrams ? index.candidates : index.everything).Use(index.db());
  if (!q) return fromIndex(q.error());
  int next = 1;
  if (byTrigrams) {
    if (auto st = q->BindText(next++, match); !st) return fromIndex(st.error());
  }
  if (auto st = q->BindInt64(next, index.mark().lastRowid); !st) return fromIndex(st.error());
  for (;;) {
    if (abandon && abandon()) return std::unexpected(Interrupted());
    auto rc = q->Step();
    if (!rc) return IsInterrupt(rc.error()) ? std::unexpected(rc.error()) : fromIndex(rc.error());
    if (*rc == SQLITE_DONE) return {};
    Candidate c;
    c.key.rowid = q->Int64(0);
    c.key.instant = {q->Int64(1), static_cast<std::int32_t>(q->Int64(2))};
    c.bound = {q->Int64(3), static_cast<std::int32_t>(q->Int64(4))};
    if (!each(c)) return {};
  }
}

// Fills in the sessions' titles of a page's hits, in short read transactions.
Status AddTitles(Database& database, std::vector<MessageHit>& hits) {
  ShortReads& reads = database.reads();
  Statement& title = database.Prepared("SELECT title FROM sessions WHERE id = ?1");
  // The newest hits mostly come from a few conversations: each title is read once.
  std::unordered_map<std::string, std::string> titles;
  for (MessageHit& hit : hits) {
    if (auto known = titles.find(hit.sessionID); known != titles.end()) {
      hit.sessionTitle = known->second;
      continue;
    }
    if (auto st = reads.Hold(); !st) return st;
    {
      auto q = title.Use(database.get());
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindText(1, hit.sessionID); !st) return st;
      auto rc = q->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SQLITE_ROW) (void)q->ReadText(0, hit.sessionTitle);
    }
    titles.emplace(hit.sessionID, hit.sessionTitle);
    reads.Breathe();
  }
  return {};
}

// The index's entries, newest rowid first, read alongside a walk down the database's rows: the key
// and running maximum of a row the walk has reached.
class EntriesAlongside {
 public:
  explicit EntriesAlongside(SearchIndex& index) : index_(index) {}
  // The candidate for database row `rowid`, or nothing for a row the index does not hold.
  Result<std::optional<Candidate>> At(std::int64_t rowid) {
    if (!q_) {
      {
        auto prepared = index_.everything.Use(index_.db());  // prepares it once
        if (!prepared) return std::unexpected(Error::Wrap(kIndexErrorContext, prepared.error()));
      }
      q_.emplace(index_.db(), index_.everything.raw());
      if (auto st = q_->BindInt64(1, rowid); !st) return std::unexpected(Error::Wrap(kIndexErrorContext, st.error()));
      if (auto st = Next(); !st) return std::unexpected(st.error());
    }
    while (!done_ && current_.key.rowid > rowid) {
      if (auto st = Next(); !st) return std::unexpected(st.error());
    }
    if (done_ || current_.key.rowid != rowid) return std::optional<Candidate>();
    return std::optional<Candidate>(current_);
  }

 private:
  Status Next() {
    auto rc = q_->Step();
    if (!rc) return std::unexpected(IsInterrupt(rc.error()) ? rc.error() : Error::Wrap(kIndexErrorContext, rc.error()));
    if (*rc == SQLITE_DONE) {
      done_ = true;
      return {};
    }
    current_.key.rowid = q_->Int64(0);
    current_.key.instant = {q_->Int64(1), static_cast<std::int32_t>(q_->Int64(2))};
    current_.bound = {q_->Int64(3), static_cast<std::int32_t>(q_->Int64(4))};
    return {};
  }

  SearchIndex& index_;
  std::optional<Query> q_;
  Candidate current_;
  bool done_ = false;
};

// A query of short words only, with an index: the database's messages newest rowid first (a
// sequential read), each row's key and running maximum from the index, stopping as the trigram
// walk does.
Result<PageResult> PageByWalk(const QueryContext& context, const ParsedQuery& query, const SearchRequest& request) {
  PageResult out;
  Page page(request.limit);
  Judge judge(query);
  EntriesAlongside entries(*context.index);
  bool unjudged = false;  // a row left unread: the count is not known on the way
  Status failed;
  auto walk = std::make_unique<DatabaseWalk>(*context.database);
  Status walked = walk->Each(
      context.abandon,
      [&](std::int64_t rowid, const Query& q, std::string_view content) {
        auto found = entries.At(rowid);
        if (!found) {
          failed = std::unexpected(found.error());
          return false;
        }
        if (!*found) return true;  // not indexed: nothing can be said of its place
        const Candidate& c = **found;
        if (page.full() && NothingBelowBefore(c.bound, page.last())) {
          unjudged = true;
          return false;
        }
        if (!page.Admits(c.key) || (request.after && !NewerFirst(*request.after, c.key))) {
          unjudged = true;
          return true;
        }
        const bool matched = judge.Matches(content);
        if (matched) page.Add(judge.Hit(q, content, c.key));
        out.verdicts[rowid] = matched;
        return true;
      },
      context.index->mark().lastRowid + 1);
  walk.reset();
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  out.page.hits = std::move(page).Take();
  if (auto st = AddTitles(*context.database, out.page.hits); !st) return std::unexpected(st.error());
  out.page.mayHaveMore = out.page.hits.size() >= request.limit;
  if (!unjudged && !request.after) {
    SearchCount count;
    for (const auto& [rowid, matched] : out.verdicts) count.count += matched ? 1 : 0;
    if (count.count > kCountCap) count = {kCountCap, true};
    out.count = count;
  }
  return out;
}

Result<PageResult> PageWithoutIndex(const QueryContext& context, const ParsedQuery& query,
                                    const SearchRequest& request) {
  PageResult out;
  Page page(request.limit);
  Judge judge(query);
  SearchCount count;
  auto walk = std::make_unique<DatabaseWalk>(*context.database);
  Status walked = walk->Each(context.abandon, [&](std::int64_t rowid, const Query& q, std::string_view content) {
    if (!judge.Matches(content)) return true;
    if (count.count < kCountCap) {
      ++count.count;
    } else {
      count.capped = true;
    }
    const MessageKey key{InstantOf(TimeOf(q, 4).instant), rowid};
    if (request.after && !NewerFirst(*request.after, key)) return true;
    if (page.Admits(key)) page.Add(judge.Hit(q, content, key));
    return true;
  });
  walk.reset();  // its read transaction ends here
  if (!walked) return std::unexpected(walked.error());
  out.page.hits = std::move(page).Take();
  if (auto st = AddTitles(*context.database, out.page.hits); !st) return std::unexpected(st.error());
  out.page.mayHaveMore = out.page.hits.size() >= request.limit;
  out.count = count;
  return out;
}

}  // namespace

bool IsIndexError(const Error& error) {
  return error.cause() != nullptr && error.message().starts_with(kIndexErrorContext);
}

Result<PageResult> FindPage(const QueryContext& context, const ParsedQuery& query, const SearchRequest& request) {
  if (context.index == nullptr) return PageWithoutIndex(context, query, request);
  if (query.trigrams.empty()) return PageByWalk(context, query, request);
  PageResult out;
  Page page(request.limit);
  Judge judge(query);
  DatabaseLookup lookup(*context.database);
  bool skipped = false;  // a candidate left unjudged: the count is not known on the way
  Status failed;
  Status walked = EachCandidate(*context.index, query, context.abandon, [&](const Candidate& c) {
    lookup.Breathe();
    if (page.full() && NothingBelowBefore(c.bound, page.last())) {
      skipped = true;
      return false;
    }
    if (!page.Admits(c.key) || (request.after && !NewerFirst(*request.after, c.key))) {
      skipped = true;
      return true;
    }
    bool matched = false;
    auto read = lookup.Read(c.key.rowid, [&](const Query& q, std::string_view content) {
      matched = judge.Matches(content);
      if (matched) page.Add(judge.Hit(q, content, c.key));
    });
    if (!read) {
      failed = std::unexpected(read.error());
      return false;
    }
    out.verdicts[c.key.rowid] = matched;
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  out.page.hits = std::move(page).Take();
  if (auto st = AddTitles(*context.database, out.page.hits); !st) return std::unexpected(st.error());
  out.page.mayHaveMore = out.page.hits.size() >= request.limit;
  if (!skipped && !request.after) {
    SearchCount count;
    for (const auto& [rowid, matched] : out.verdicts) count.count += matched ? 1 : 0;
    if (count.count > kCountCap) count = {kCountCap, true};
    out.count = count;
  }
  return out;
}

Result<SearchCount> CountMatches(const QueryContext& context, const ParsedQuery& query, const Verdicts& verdicts) {
  SearchCount count;
  const auto tally = [&](bool matched) {
    if (!matched) return true;
    if (count.count == kCountCap) {
      count.capped = true;
      return false;
    }
    ++count.count;
    return true;
  };
  Judge judge(query);
  if (context.index == nullptr || query.trigrams.empty()) {
    // Every message (of those indexed, with an index) is read in turn: sequentially is fastest.
    const std::int64_t below =
        context.index != nullptr ? context.index->mark().lastRowid + 1 : std::numeric_limits<std::int64_t>::max();
    DatabaseWalk walk(*context.database);
    Status walked = walk.Each(
        context.abandon,
        [&](std::int64_t rowid, const Query&, std::string_view content) {
          if (auto known = verdicts.find(rowid); known != verdicts.end()) return tally(known->second);
          return tally(judge.Matches(content));
        },
        below);
    if (!walked) return std::unexpected(walked.error());
    return count;
  }
  DatabaseLookup lookup(*context.database);
  Status failed;
  Status walked = EachCandidate(*context.index, query, context.abandon, [&](const Candidate& c) {
    lookup.Breathe();
    if (auto known = verdicts.find(c.key.rowid); known != verdicts.end()) return tally(known->second);
    bool matched = false;
    auto read =
        lookup.Read(c.key.rowid, [&](const Query&, std::string_view content) { matched = judge.Matches(content); });
    if (!read) {
      failed = std::unexpected(read.error());
      return false;
    }
    return tally(matched);
  });
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  return count;
}

}  // namespace corvanta::search

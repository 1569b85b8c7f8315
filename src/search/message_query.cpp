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

  // Whether the content holds every word.
  bool Matches(std::string_view content) {
    FoldCaseInto(content, folded_);
    for (const std::string& w : query_.words) {
      if (folded_.find(w) == std::string::npos) return false;
    }
    return true;
  }

  // The hit for a message that matches, from the statement's current row (kMessageColumns).
  MessageHit Hit(const Query& q, std::string_view content, const MessageKey& key) {
    MessageHit hit;
    hit.key = key;
    (void)q.ReadText(1, hit.messageID);
    (void)q.ReadText(2, hit.sessionID);
    (void)q.ReadText(3, hit.role);
    hit.timestamp = TimeOf(q, 4);
    mapped_.Assign(content);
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
  std::string folded_;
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
  explicit DatabaseWalk(sqlite3* db) : db_(db), reads_(db) {}

  // Calls `row(rowid, query, stmt)` for each message until it returns false.
  template <class Row>
  Status Each(const std::function<bool()>& abandon, Row&& row) {
    std::int64_t below = std::numeric_limits<std::int64_t>::max();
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
  ShortReads reads_;
  Statement scan_{"SELECT " + std::string(kMessageColumns) +
                  ", rowid FROM messages WHERE rowid < ?1 ORDER BY rowid DESC"};
};

// One message read by rowid, in short read transactions.
class DatabaseLookup {
 public:
  explicit DatabaseLookup(sqlite3* db) : db_(db), reads_(db) {}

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
  void Release() { reads_.Release(); }

 private:
  sqlite3* db_;
  ShortReads reads_;
  Statement byRowid_{"SELECT " + std::string(kMessageColumns) + " FROM messages WHERE rowid = ?1"};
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
Status AddTitles(sqlite3* database, std::vector<MessageHit>& hits) {
  ShortReads reads(database);
  Statement title("SELECT title FROM sessions WHERE id = ?1");
  for (MessageHit& hit : hits) {
    if (auto st = reads.Hold(); !st) return st;
    {
      auto q = title.Use(database);
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindText(1, hit.sessionID); !st) return st;
      auto rc = q->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SQLITE_ROW) (void)q->ReadText(0, hit.sessionTitle);
    }
    reads.Breathe();
  }
  return {};
}

Result<PageResult> PageWithoutIndex(const QueryContext& context, const ParsedQuery& query,
                                    const SearchRequest& request) {
  PageResult out;
  Page page(request.limit);
  Judge judge(query);
  SearchCount count;
  auto walk = std::make_unique<DatabaseWalk>(context.database);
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
  if (auto st = AddTitles(context.database, out.page.hits); !st) return std::unexpected(st.error());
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
  PageResult out;
  Page page(request.limit);
  Judge judge(query);
  DatabaseLookup lookup(context.database);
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
  lookup.Release();
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  out.page.hits = std::move(page).Take();
  if (auto st = AddTitles(context.database, out.page.hits); !st) return std::unexpected(st.error());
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
  if (context.index == nullptr) {
    DatabaseWalk walk(context.database);
    Status walked = walk.Each(context.abandon, [&](std::int64_t, const Query&, std::string_view content) {
      return tally(judge.Matches(content));
    });
    if (!walked) return std::unexpected(walked.error());
    return count;
  }
  DatabaseLookup lookup(context.database);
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
  lookup.Release();
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  return count;
}

}  // namespace corvanta::search

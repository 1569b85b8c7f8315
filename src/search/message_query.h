#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <unordered_map>

#include "common/error.h"
#include "search/query_text.h"
#include "search/search_types.h"

// Answering a search: the page of newest hits, then the count. Runs on the search worker with
// its two connections; nothing here keeps state between searches.
namespace corvanta::search {

class SearchIndex;
class Database;

struct QueryContext {
  Database* database = nullptr;  // corvanta.db, read-only
  SearchIndex* index = nullptr;  // null: no index, every message is read
  // Polled between messages; true ends the search with an SQLITE_INTERRUPT error.
  std::function<bool()> abandon;
};

// Errors of the index file (rather than of the database) carry this context, so the caller can
// tell an index to rebuild from a database that failed.
inline constexpr std::string_view kIndexErrorContext = "search index";
[[nodiscard]] bool IsIndexError(const Error& error);

// Rows the page already judged, so that counting does not read them again.
using Verdicts = std::unordered_map<std::int64_t, bool>;

struct PageResult {
  SearchPage page;
  Verdicts verdicts;
  // Known already when every candidate was judged on the way (always without an index).
  std::optional<SearchCount> count;
};

// The page of `request` for `query` (not blank). With an index, candidates come from it newest
// rowid first (by their trigrams, or all indexed rows for a query of short words only), and the
// walk stops as soon as the page is full and no row below can be newer than its last hit; each
// candidate is then checked exactly on its folded content, read from the database. Without one,
// every message is read.
[[nodiscard]] Result<PageResult> FindPage(const QueryContext& context, const ParsedQuery& query,
                                          const SearchRequest& request);

// How many messages match, up to kCountCap (then capped), judging anew only what `verdicts`
// does not know.
[[nodiscard]] Result<SearchCount> CountMatches(const QueryContext& context, const ParsedQuery& query,
                                               const Verdicts& verdicts);

}  // namespace corvanta::search

#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "search/search_types.h"

// The sessions of the empty query and the session rows' descriptions, read from the database in
// short read transactions.
namespace corvanta::search {

class Database;

// Sessions [offset, offset + limit) of all stored sessions in the store's order (most recently
// updated first). Reads every session's update time (a small row each) to order them, and the
// rest only for the page, so a list of 100,000 sessions never loads at once.
[[nodiscard]] Result<SessionPage> ListSessionsPage(Database& database, std::int64_t offset, std::int64_t limit,
                                                   const std::function<bool()>& abandon = {});

// For each of `sessionIDs`, the start of its first user message (SessionSummary::firstUserMessage),
// in the same order; empty for a session without one.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> FirstUserMessages(
    Database& database, const std::vector<std::string>& sessionIDs, const std::function<bool()>& abandon = {});

}  // namespace corvanta::search

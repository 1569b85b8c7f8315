#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/find_text.h"
#include "storage/sqlite_store.h"

// The occurrences of the find bar's text in the open conversation, found a slice at a time so
// that typing stays responsive in a conversation of any length. No Qt here: the find bar drives
// it from a zero-timer and shows what it has found.
//
// The needle is folded once (search/case_fold.h) and each message's content is searched in
// place, in the order of the rows, so no copy of any text is kept and the matches come out
// sorted by (row, offset). Rows appended later are searched when the scan reaches them.
namespace corvanta::chat {

struct FindMatch {
  int row = 0;
  search::ByteRange range;  // bytes of the row's content
};

class FindMatches {
 public:
  using Clock = std::chrono::steady_clock;

  // Looks for `typed` from the first row again; blank text finds nothing.
  void Start(std::string_view typed);
  // The rows were replaced (another conversation): looks for the same text from the first row.
  void Restart();
  void Clear() { Start({}); }

  // Searches the rows not searched yet until `deadline` passes (at least one row per call) or
  // every row of `messages` has been searched. True when every row has been.
  bool Continue(const std::vector<storage::Message>& messages, Clock::time_point deadline);
  [[nodiscard]] bool Done(const std::vector<storage::Message>& messages) const {
    return needle_.empty() || nextRow_ >= messages.size();
  }

  [[nodiscard]] bool Active() const { return !needle_.empty(); }
  [[nodiscard]] const std::vector<FindMatch>& matches() const { return matches_; }
  // The matches in `row`, leftmost first.
  [[nodiscard]] std::span<const FindMatch> InRow(int row) const;
  // The first match at or after byte `offset` of `row`, if one has been found.
  [[nodiscard]] std::optional<std::size_t> FirstAtOrAfter(int row, std::size_t offset) const;
  // How many rows have been searched.
  [[nodiscard]] std::size_t rowsSearched() const { return nextRow_; }

 private:
  std::string needle_;  // folded
  std::size_t nextRow_ = 0;
  std::vector<FindMatch> matches_;
};

}  // namespace corvanta::chat

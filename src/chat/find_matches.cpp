/*
 * Scans messages for a folded needle in resumable slices and answers lookups over the matches
 * found so far. Start and Restart reset the row cursor and the list, and Continue then moves the
 * cursor forward, appending matches row by row. That order is what the binary searches in InRow
 * and FirstAtOrAfter depend on.
 */
#include "chat/find_matches.h"

#include <algorithm>

#include "search/case_fold.h"

namespace corvanta::chat {

void FindMatches::Start(std::string_view typed) {
  // What was typed as it stands, blanks included, as a browser's find does.
  needle_ = search::FoldCase(typed);
  Restart();
}

void FindMatches::Restart() {
  nextRow_ = 0;
  matches_.clear();
}

bool FindMatches::Continue(const std::vector<storage::Message>& messages, Clock::time_point deadline) {
  if (needle_.empty()) return true;
  while (nextRow_ < messages.size()) {
    const std::string& text = messages[nextRow_].Content;
    const int row = static_cast<int>(nextRow_);
    for (const search::ByteRange& r : search::FindAll(text, needle_)) matches_.push_back({row, r});
    ++nextRow_;
    // Checked after the row is searched, so even a deadline already past makes progress.
    if (Clock::now() >= deadline) break;
  }
  return nextRow_ >= messages.size();
}

std::span<const FindMatch> FindMatches::InRow(int row) const {
  const auto [first, last] = std::equal_range(matches_.begin(), matches_.end(), FindMatch{row, {}},
                                              [](const FindMatch& a, const FindMatch& b) { return a.row < b.row; });
  return {first, last};
}

std::optional<std::size_t> FindMatches::FirstAtOrAfter(int row, std::size_t offset) const {
  const auto before = [](const FindMatch& m, std::pair<int, std::size_t> at) {
    return m.row < at.first || (m.row == at.first && m.range.begin < at.second);
  };
  // With matches at (2, 5) and (4, 0), asking for (2, 6) gives index 1.
  const auto it = std::lower_bound(matches_.begin(), matches_.end(), std::pair{row, offset}, before);
  if (it == matches_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - matches_.begin());
}

}  // namespace corvanta::chat

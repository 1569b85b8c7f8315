#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the user typed into the search field, turned into what the index and the exact check
// need. Everything typed is literal: no character is ever read as syntax of the index's query
// language (operators, quotes, wildcards, column names, parentheses, percent signs, a NUL all
// stay text to be found).
namespace corvanta::search {

// At most this many trigrams of a query are asked of the index. Each one only narrows the
// candidates that the exact check then reads, so leaving some out never changes an answer; it
// keeps a pasted page of text from becoming a query of thousands of terms.
inline constexpr std::size_t kMaxQueryTrigrams = 24;

struct ParsedQuery {
  // The words, split at Unicode white space and folded (search/case_fold.h), each once, in the
  // order typed. A message matches when it contains every one of them (as a substring, also
  // inside a longer word).
  std::vector<std::string> words;
  // Distinct three-character pieces of the words of three characters or more (none containing
  // a NUL), at most kMaxQueryTrigrams, spread over the words. Every matching message contains
  // all of them; empty when only short words were typed, which the index cannot answer.
  std::vector<std::string> trigrams;

  [[nodiscard]] bool blank() const { return words.empty(); }
  // The index query: each trigram as a quoted string (quotes doubled), joined by AND. Empty
  // when there are no trigrams.
  [[nodiscard]] std::string MatchExpression() const;
};

[[nodiscard]] ParsedQuery ParseQuery(std::string_view typed);

// True when `typed` has nothing to search for (empty or white space only): the search window
// lists the sessions instead.
[[nodiscard]] bool IsBlankQuery(std::string_view typed);

}  // namespace corvanta::search

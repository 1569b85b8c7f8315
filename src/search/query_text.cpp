#include "search/query_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "common/utf8.h"
#include "search/case_fold.h"

namespace corvanta::search {
namespace {

// The code point at the start of valid UTF-8 `s` and its length.
std::pair<char32_t, std::size_t> First(std::string_view s) {
  const std::size_t len = ValidUTF8SequenceLength(s);
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1:
      return {b(0), 1};
    case 2:
      return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3:
      return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    case 4:
      return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    default:
      return {0xFFFD, 1};  // cannot happen in folded text
  }
}

// Words of folded (valid UTF-8) text, split at White_Space code points.
std::vector<std::string_view> SplitWords(std::string_view folded) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < folded.size()) {
    const auto [c, len] = First(folded.substr(i));
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (i > start) words.push_back(folded.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (i > start) words.push_back(folded.substr(start, i - start));
  return words;
}

// Byte offsets of the code points of valid UTF-8 `word`, and its end.
std::vector<std::size_t> Boundaries(std::string_view word) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < word.size(); i += First(word.substr(i)).second) at.push_back(i);
  at.push_back(word.size());
  return at;
}

}  // namespace

ParsedQuery ParseQuery(std::string_view typed) {
  ParsedQuery q;
  const std::string folded = FoldCase(typed);
  std::unordered_set<std::string_view> seenWords;
  for (std::string_view w : SplitWords(folded)) {
    if (seenWords.insert(w).second) q.words.emplace_back(w);
  }
  // Every trigram of every long word, each once; then as many as may be asked, evenly spread so
  // that each part of a long query narrows the candidates.
  std::vector<std::string_view> all;
  std::unordered_set<std::string_view> seen;
  for (const std::string& w : q.words) {
    const std::vector<std::size_t> at = Boundaries(w);
    for (std::size_t k = 0; k + 3 < at.size(); ++k) {
      const std::string_view tri = std::string_view(w).substr(at[k], at[k + 3] - at[k]);
      // The index's query text is a C string to the tokenizer: a NUL must never reach it.
      if (tri.find('\0') != std::string_view::npos) continue;
      if (seen.insert(tri).second) all.push_back(tri);
    }
  }
  const std::size_t take = std::min(all.size(), kMaxQueryTrigrams);
  for (std::size_t k = 0; k < take; ++k) q.trigrams.emplace_back(all[k * all.size() / take]);
  return q;
}

std::string ParsedQuery::MatchExpression() const {
  std::string out;
  for (const std::string& t : trigrams) {
    if (!out.empty()) out.append(" AND ");
    out.push_back('"');
    for (char c : t) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

bool IsBlankQuery(std::string_view typed) { return ParseQuery(typed).blank(); }

}  // namespace corvanta::search

#include "search/snippet.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "common/utf8.h"

namespace corvanta::search {
namespace {

// Character (grapheme cluster) boundaries of one UTF-8 text, through ICU. The break iterator is
// costly to make, so each thread keeps one.
class Graphemes {
 public:
  explicit Graphemes(std::string_view text) : text_(text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    brk_ = Iterator();
    if (U_SUCCESS(status) && brk_ != nullptr) ubrk_setUText(brk_, utext_, &status);
    ok_ = U_SUCCESS(status) && brk_ != nullptr;
  }
  ~Graphemes() { utext_close(utext_); }
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;

  // The boundary `count` characters after `from` (a boundary), or the end.
  std::size_t Forward(std::size_t from, std::size_t count) const {
    if (!ok_) return ByCodePoints(from, count);
    std::size_t at = from;
    for (std::size_t k = 0; k < count && at < text_.size(); ++k) {
      const int32_t next = ubrk_following(brk_, static_cast<int32_t>(at));
      if (next == UBRK_DONE) return text_.size();
      at = static_cast<std::size_t>(next);
    }
    return at;
  }
  // The boundary `count` characters before `from` (a boundary), or 0.
  std::size_t Backward(std::size_t from, std::size_t count) const {
    if (!ok_) return from;  // no context rather than a cut through a character
    std::size_t at = from;
    for (std::size_t k = 0; k < count && at > 0; ++k) {
      const int32_t prev = ubrk_preceding(brk_, static_cast<int32_t>(at));
      if (prev == UBRK_DONE) return 0;
      at = static_cast<std::size_t>(prev);
    }
    return at;
  }
  // The nearest boundary at or after `at`.
  std::size_t AtOrAfter(std::size_t at) const {
    if (!ok_ || at == 0 || at >= text_.size()) return at;
    if (ubrk_isBoundary(brk_, static_cast<int32_t>(at))) return at;
    const int32_t next = ubrk_following(brk_, static_cast<int32_t>(at));
    return next == UBRK_DONE ? text_.size() : static_cast<std::size_t>(next);
  }

 private:
  static UBreakIterator* Iterator() {
    struct Closer {
      void operator()(UBreakIterator* b) const { ubrk_close(b); }
    };
    thread_local std::unique_ptr<UBreakIterator, Closer> brk = [] {
      UErrorCode status = U_ZERO_ERROR;
      UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
      return std::unique_ptr<UBreakIterator, Closer>(U_SUCCESS(status) ? b : nullptr);
    }();
    return brk.get();
  }
  std::size_t ByCodePoints(std::size_t from, std::size_t count) const {
    std::size_t at = from;
    for (std::size_t k = 0; k < count && at < text_.size(); ++k) {
      const std::size_t len = ValidUTF8SequenceLength(text_.substr(at));
      at += len == 0 ? 1 : len;
    }
    return at;
  }

  std::string_view text_;
  UText* utext_ = nullptr;
  UBreakIterator* brk_ = nullptr;
  bool ok_ = false;
};

// `part` appended as label text: invalid bytes as U+FFFD, control characters (C0, DEL, C1, and
// the line and paragraph separators) as one blank each.
void AppendOneLine(std::string_view part, std::string& out) {
  std::size_t i = 0;
  while (i < part.size()) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x80) {
      out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t len = ValidUTF8SequenceLength(part.substr(i));
    if (len == 0) {
      out.append("\uFFFD");
      ++i;
      continue;
    }
    const std::string_view seq = part.substr(i, len);
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(part[i + 1]) < 0xA0;
    if (c1 || seq == "\u2028" || seq == "\u2029") {
      out.push_back(' ');
    } else {
      out.append(seq);
    }
    i += len;
  }
}

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Snippet MakeSnippet(std::string_view text, ByteRange match, const SnippetWidth& width) {
  if (match.end > text.size()) match.end = text.size();
  if (match.begin > match.end) match.begin = match.end;
  const Graphemes chars(text);
  std::size_t from = chars.Backward(match.begin, width.before);
  // Context that starts at a line break reads better from the line's start.
  for (std::size_t k = from; k < match.begin; ++k) {
    if (text[k] == '\n') from = k + 1;
  }
  const std::size_t used = width.total > width.before ? width.total - width.before : 1;
  const std::size_t matchEnd = std::min(match.end, chars.Forward(match.begin, used));
  const std::size_t cutEnd = chars.AtOrAfter(matchEnd);
  Snippet s;
  if (from > 0) s.text.append(kEllipsis);
  AppendOneLine(text.substr(from, match.begin - from), s.text);
  s.match.begin = s.text.size();
  AppendOneLine(text.substr(match.begin, cutEnd - match.begin), s.text);
  s.match.end = s.text.size();
  // The rest of the width after the match.
  std::size_t shown = 0;
  for (std::size_t at = from; at < cutEnd; at = chars.Forward(at, 1)) ++shown;
  const std::size_t to = shown < width.total ? chars.Forward(cutEnd, width.total - shown) : cutEnd;
  AppendOneLine(text.substr(cutEnd, to - cutEnd), s.text);
  if (to < text.size()) s.text.append(kEllipsis);
  return s;
}

std::string OneLinePreview(std::string_view text, std::size_t maxCharacters) {
  std::size_t start = 0;
  while (start < text.size() && IsBlankByte(text[start])) ++start;
  text.remove_prefix(start);
  const Graphemes chars(text);
  const std::size_t end = chars.Forward(0, maxCharacters);
  std::string out;
  AppendOneLine(text.substr(0, end), out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (end < text.size()) out.append(kEllipsis);
  return out;
}

}  // namespace corvanta::search

#include "search/snippet.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "common/utf8.h"

namespace corvanta::search {
namespace {

// The length of the code point at the start of `s` (an invalid byte counts as one), and whether
// it joins no neighbour of the same kinds into a cluster: its Grapheme_Cluster_Break is Other,
// Control, CR, LF, or a precomposed Hangul syllable (LV, LVT), which joins only following jamo.
std::pair<std::size_t, bool> Unit(std::string_view s) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return {1, true};
  const std::size_t len = ValidUTF8SequenceLength(s);
  if (len == 0) return {1, true};
  const auto b = [&](std::size_t i) { return static_cast<UChar32>(static_cast<unsigned char>(s[i])); };
  UChar32 c = len == 2   ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
              : len == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                         : ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  const int gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return {len, gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_CR || gcb == U_GCB_LF || gcb == U_GCB_LV ||
                   gcb == U_GCB_LVT};
}

// Character (grapheme cluster) boundaries of one UTF-8 text, for the part of it around
// [near, far). Where every code point there is of a kind that joins nothing (ASCII, most CJK and
// alphabetic text), the boundaries are between code points, a CR LF pair excepted, exactly as
// the Unicode rules put them; otherwise ICU's break iterator finds them, which costs far more
// (each thread keeps one, as it is costly to make).
class Graphemes {
 public:
  Graphemes(std::string_view text, std::size_t nearBegin, std::size_t farEnd) : text_(text) {
    simple_ = true;
    for (std::size_t i = nearBegin; i < std::min(farEnd, text.size());) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      const auto [len, alone] = Unit(text.substr(i));
      if (!alone) {
        simple_ = false;
        break;
      }
      i += len;
    }
    if (simple_) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    brk_ = Iterator();
    if (U_SUCCESS(status) && brk_ != nullptr) ubrk_setUText(brk_, utext_, &status);
    ok_ = U_SUCCESS(status) && brk_ != nullptr;
  }
  ~Graphemes() {
    if (utext_ != nullptr) utext_close(utext_);
  }
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;

  // The boundary `count` characters after `from` (a boundary), or the end.
  std::size_t Forward(std::size_t from, std::size_t count) const {
    if (simple_) {
      std::size_t at = from;
      for (std::size_t k = 0; k < count && at < text_.size(); ++k) at += Step(at);
      return std::min(at, text_.size());
    }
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
    if (simple_) {
      std::size_t at = from;
      for (std::size_t k = 0; k < count && at > 0; ++k) at = at >= 2 && IsCRLF(at - 2) ? at - 2 : UnitBefore(at);
      return at;
    }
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
    if (simple_) return at > 0 && at < text_.size() && IsCRLF(at - 1) ? at + 1 : at;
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

  // The length of the character at `at`, in the simple case.
  std::size_t Step(std::size_t at) const {
    if (static_cast<unsigned char>(text_[at]) < 0x80) return IsCRLF(at) ? 2 : 1;
    return Unit(text_.substr(at)).first;
  }
  // The start of the code point (or invalid byte) that ends at `at`.
  std::size_t UnitBefore(std::size_t at) const {
    if (static_cast<unsigned char>(text_[at - 1]) < 0x80) return at - 1;
    for (std::size_t back = 1; back <= 4 && back <= at; ++back) {
      const auto c = static_cast<unsigned char>(text_[at - back]);
      if ((c & 0xC0) != 0x80) return Unit(text_.substr(at - back)).first == back ? at - back : at - 1;
    }
    return at - 1;
  }
  bool IsCRLF(std::size_t at) const { return at + 1 < text_.size() && text_[at] == '\r' && text_[at + 1] == '\n'; }

  std::string_view text_;
  bool simple_ = false;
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
  const std::size_t nearBegin = match.begin > 2 * width.before + 2 ? match.begin - 2 * width.before - 2 : 0;
  const Graphemes chars(text, nearBegin, match.begin + 2 * width.total + 2);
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
  const Graphemes chars(text, 0, 2 * maxCharacters + 2);
  const std::size_t end = chars.Forward(0, maxCharacters);
  std::string out;
  AppendOneLine(text.substr(0, end), out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (end < text.size()) out.append(kEllipsis);
  return out;
}

}  // namespace corvanta::search

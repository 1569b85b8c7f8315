/*
 * Folds UTF-8 text one code point at a time with ICU's simple case folding and, when asked,
 * records where folded and original byte offsets drift apart. Fold is the one loop behind both
 * uses: FoldCaseInto passes it a callback that does nothing, while FoldedText::Assign turns each
 * callback into an anchor. OriginalOffset later finds the right anchor by binary search, which
 * works because Fold reports them in ascending order.
 */
#include "search/case_fold.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/utf8.h"

namespace corvanta::search {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Needs a sequence already found valid, of 2 to 4 bytes, since it checks nothing itself; single
// bytes never get here because Fold consumes ASCII first. Bytes C3 89 give (3 << 6) | 9 = 0xC9.
char32_t Decode(std::string_view s, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

std::size_t EncodedLength(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void Encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Folds `text` into `out`; `lengthChanged(foldedEnd, originalEnd)` is called after each code point
// whose folded form has another byte length than the original.
template <class OnLengthChange>
void Fold(std::string_view text, std::string& out, OnLengthChange&& lengthChanged) {
  // The text must not view out's own storage, which is overwritten from here on.
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, the bulk of most messages, without decoding.
    std::size_t j = i;
    while (j < n && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.append(text.substr(i, j - i));
      for (auto k = out.begin() + static_cast<std::ptrdiff_t>(at); k != out.end(); ++k) {
        if (*k >= 'A' && *k <= 'Z') *k = static_cast<char>(*k + ('a' - 'A'));
      }
      i = j;
      if (i == n) break;
    }
    const std::size_t len = ValidUTF8SequenceLength(text.substr(i));
    if (len == 0) {
      Encode(kReplacement, out);
      // Only one byte is skipped, so the next one is judged afresh. A bad byte grows from one byte
      // to three, so it is reported: at the very start of a text that is (3, 1).
      ++i;
      lengthChanged(out.size(), i);
      continue;
    }
    const char32_t c = Decode(text.substr(i), len);
    const auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    if (folded == c) {
      out.append(text.substr(i, len));
    } else {
      Encode(folded, out);
    }
    i += len;
    if (EncodedLength(folded) != len) lengthChanged(out.size(), i);
  }
}

}  // namespace

void FoldCaseInto(std::string_view text, std::string& out) {
  Fold(text, out, [](std::size_t, std::size_t) {});
}

std::string FoldCase(std::string_view text) {
  std::string out;
  FoldCaseInto(text, out);
  return out;
}

void FoldedText::Assign(std::string_view original) {
  anchors_.clear();
  Fold(original, text_, [this](std::size_t folded, std::size_t orig) { anchors_.push_back({folded, orig}); });
}

// For a Kelvin sign, a space and x, the sign shrinks from three bytes to one and leaves the anchor
// (1, 3); folded offset 2 then gives 3 + (2 - 1) = 4, where x begins.
std::size_t FoldedText::OriginalOffset(std::size_t foldedOffset) const {
  // The last anchor at or before the offset; before the first, the two texts still agree.
  auto it = std::upper_bound(anchors_.begin(), anchors_.end(), foldedOffset,
                             [](std::size_t offset, const Anchor& a) { return offset < a.folded; });
  if (it == anchors_.begin()) return foldedOffset;
  --it;
  return it->original + (foldedOffset - it->folded);
}

}  // namespace corvanta::search

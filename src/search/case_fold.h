#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Case-insensitive matching for search and find, by one rule applied everywhere: what is put
// into the index, every query, the exact check of a candidate message and find in the open
// conversation all go through FoldCase, so they can never disagree about what matches.
//
// The rule is Unicode simple case folding (CaseFolding.txt, statuses C and S: one code point to
// one code point, as ICU's u_foldCase with the default options): "ẞ" folds to "ß" but "ß" does
// not become "ss"; the Kelvin sign folds to "k"; "Σ", "σ" and the final "ς" all fold to "σ";
// Cherokee small letters fold to the capitals; "İ" (U+0130) and "ı" (U+0131) have no simple
// folding and match only themselves. Nothing else is normalised: a precomposed "é" and "e"
// followed by a combining acute are different texts.
//
// Invalid UTF-8: every byte that does not begin a valid sequence (as ValidUTF8SequenceLength
// judges it) reads as U+FFFD, one per byte, as ToValidUTF8 and the message view show it. So a
// query for "\uFFFD" finds such bytes, folded text is always valid UTF-8, and a match maps back
// to whole original bytes.
namespace corvanta::search {

// The folded form of `text`.
[[nodiscard]] std::string FoldCase(std::string_view text);
// The same into `out` (cleared first), reusing its storage.
void FoldCaseInto(std::string_view text, std::string& out);

// Folded text that remembers where its bytes came from. Folding keeps the byte length of most
// text (ASCII, CJK, Cyrillic, Greek...), so only the places where a code point changes length
// are recorded and the map is usually empty.
class FoldedText {
 public:
  FoldedText() = default;
  explicit FoldedText(std::string_view original) { Assign(original); }
  // Folds `original` afresh, reusing the storage of the last text.
  void Assign(std::string_view original);

  [[nodiscard]] const std::string& text() const { return text_; }
  // The original byte offset of a code point boundary of the folded text (its end included).
  [[nodiscard]] std::size_t OriginalOffset(std::size_t foldedOffset) const;

 private:
  // From folded offset `folded` on, the original offset is `original` plus the same distance,
  // up to the next anchor.
  struct Anchor {
    std::size_t folded;
    std::size_t original;
  };
  std::string text_;
  std::vector<Anchor> anchors_;
};

}  // namespace corvanta::search

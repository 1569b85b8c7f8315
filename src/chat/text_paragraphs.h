#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvanta::chat {

// A paragraph of a message: bytes [start, start + length) of its UTF-8 content, without the
// separator that ends it.
struct ParagraphSpan {
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const ParagraphSpan&) const = default;
};

// Cuts UTF-8 `text` into paragraphs exactly where Qt's plain-text document starts a new block
// (QTextCursor::insertText): at LF, CR, CR LF and U+2029 PARAGRAPH SEPARATOR. U+2028 LINE
// SEPARATOR stays inside a paragraph: QTextLayout breaks the line there itself. A text of n
// separators has n + 1 paragraphs (an empty text is one empty paragraph). The separators are
// ASCII or a whole three-byte sequence whose lead byte is never a continuation byte, so the
// cuts fall where they would in the text as Qt decodes it, invalid UTF-8 included.
[[nodiscard]] std::vector<ParagraphSpan> SplitParagraphs(std::string_view text);

// What the view guesses a message's height from before laying it out: its size and its line
// feeds (one more paragraph each).
struct TextStats {
  std::int64_t bytes = 0;
  std::int64_t lineFeeds = 0;
  bool operator==(const TextStats&) const = default;
};
[[nodiscard]] TextStats CountTextStats(std::string_view text);

}  // namespace corvanta::chat

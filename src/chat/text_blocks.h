#pragma once

#include <QString>
#include <string_view>
#include <vector>

namespace corvanta::chat {

// A run of a message's text that is laid out on its own: whole paragraphs, each with the
// line break that ends it, or one piece of a paragraph too long to lay out in one go.
// Offsets and lengths count the text's UTF-8 bytes.
struct TextBlock {
  qsizetype start = 0;
  qsizetype length = 0;
  int lineFeeds = 0;  // '\n' bytes inside
};

// Short paragraphs are grouped into blocks of up to kMaxBlockBytes; a paragraph is cut only
// when longer than kMaxPieceBytes. Small blocks keep what is laid out beyond the edges of the
// view small (and each layout's glyph tables under the allocator's threshold for mapping
// memory of its own); pieces as large as this keep the line breaks that cuts add rare.
inline constexpr qsizetype kMaxBlockBytes = 1024;
inline constexpr qsizetype kMaxPieceBytes = 3072;

// Cuts UTF-8 `text` into consecutive blocks that cover it exactly. Paragraphs stay whole and
// are grouped while a group stays within `maxBytes`; a paragraph longer than `maxPieceBytes`
// is cut after a blank (else between any two characters, never inside one, before a combining
// mark or between CR and LF) into pieces of at most `maxPieceBytes`. Laid out block by block, the text breaks into
// the same lines as laid out whole, except for a line break at each such cut. An empty text
// is one empty block.
[[nodiscard]] std::vector<TextBlock> SplitIntoBlocks(std::string_view text, qsizetype maxBytes = kMaxBlockBytes,
                                                     qsizetype maxPieceBytes = kMaxPieceBytes);

// A block's UTF-8 as a QTextLayout should get it: CR LF, CR and LF each become one line
// separator (QTextLayout would otherwise draw them as glyphs).
[[nodiscard]] QString ForLayout(std::string_view utf8);

}  // namespace corvanta::chat

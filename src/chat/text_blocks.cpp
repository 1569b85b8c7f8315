#include "chat/text_blocks.h"

#include <QChar>
#include <algorithm>
#include <cstring>

namespace corvanta::chat {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point starting at `at` (a lead byte), or 0 when the bytes there are not one.
char32_t CodePointAt(std::string_view text, qsizetype at) {
  const auto b = [&](qsizetype i) { return static_cast<unsigned char>(text[static_cast<std::size_t>(i)]); };
  const unsigned char lead = b(at);
  const qsizetype n = static_cast<qsizetype>(text.size());
  const auto tail = [&](int count, char32_t bits) -> char32_t {
    char32_t cp = bits;
    for (int i = 1; i <= count; ++i) {
      if (at + i >= n || !IsContinuation(text[static_cast<std::size_t>(at + i)])) return 0;
      cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    return cp;
  };
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) return tail(1, lead & 0x1F);
  if ((lead & 0xF0) == 0xE0) return tail(2, lead & 0x0F);
  if ((lead & 0xF8) == 0xF0) return tail(3, lead & 0x07);
  return 0;
}

// Whether a block may end just before byte `at` (0 < at < text.size()).
bool CanCutBefore(std::string_view text, qsizetype at) {
  const char next = text[static_cast<std::size_t>(at)];
  if (IsContinuation(next)) return false;
  if (next == '\n' && text[static_cast<std::size_t>(at - 1)] == '\r') return false;
  if (static_cast<unsigned char>(next) < 0x80) return true;
  const char32_t cp = CodePointAt(text, at);
  return !(QChar::isMark(cp) || cp == 0x200D);  // nor before a zero-width joiner
}

// Where to end a piece of the paragraph that starts at `from`, given that it must end by
// `limit` (< the paragraph's end): after the last blank in the second half of the piece,
// else as close to `limit` as the text allows.
qsizetype CutPoint(std::string_view text, qsizetype from, qsizetype limit) {
  const qsizetype earliest = from + (limit - from) / 2;
  for (qsizetype at = limit; at > earliest; --at) {
    const char before = text[static_cast<std::size_t>(at - 1)];
    if ((before == ' ' || before == '\t' || before == '\r') && CanCutBefore(text, at)) return at;
  }
  for (qsizetype at = limit; at > from + 1; --at) {
    if (CanCutBefore(text, at)) return at;
  }
  return limit;
}

}  // namespace

std::vector<TextBlock> SplitIntoBlocks(std::string_view text, qsizetype maxBytes, qsizetype maxPieceBytes) {
  maxBytes = std::max<qsizetype>(maxBytes, 8);  // room for any one character
  maxPieceBytes = std::max(maxPieceBytes, maxBytes);
  std::vector<TextBlock> blocks;
  const auto n = static_cast<qsizetype>(text.size());
  TextBlock current;
  const auto flush = [&](qsizetype next) {
    if (current.length > 0) blocks.push_back(current);
    current = TextBlock{next, 0, 0};
  };

  qsizetype pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(text.data() + pos, '\n', static_cast<std::size_t>(n - pos));
    const qsizetype feed = hit == nullptr ? -1 : static_cast<const char*>(hit) - text.data();
    const qsizetype end = feed < 0 ? n : feed + 1;  // the paragraph with its line feed
    if (end - pos > maxPieceBytes) {
      flush(pos);
      while (end - pos > maxPieceBytes) {
        const qsizetype cut = CutPoint(text, pos, pos + maxPieceBytes);
        blocks.push_back(TextBlock{pos, cut - pos, 0});
        pos = cut;
      }
      // The paragraph's last piece may still take the following short paragraphs.
      current = TextBlock{pos, end - pos, feed < 0 ? 0 : 1};
    } else {
      if (current.length + (end - pos) > maxBytes) flush(pos);
      current.length += end - pos;
      if (feed >= 0) ++current.lineFeeds;
    }
    pos = end;
  }
  flush(n);
  if (blocks.empty()) blocks.push_back(TextBlock{});
  return blocks;
}

QString ForLayout(std::string_view utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (utf8.find_first_of("\r\n") == std::string_view::npos) return text;
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
      out += QChar::LineSeparator;
    } else if (c == u'\n') {
      out += QChar::LineSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace corvanta::chat

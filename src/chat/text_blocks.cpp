#include "chat/text_blocks.h"

#include <algorithm>

namespace corvanta::chat {
namespace {

// Whether a block may end just before position `at` (0 < at < text.size()).
bool CanCutBefore(QStringView text, qsizetype at) {
  const QChar next = text[at];
  if (next.isLowSurrogate() || next.isMark()) return false;
  return !(next == u'\n' && text[at - 1] == u'\r');
}

// Where to end a piece of the paragraph that starts at `from`, given that it must end by
// `limit` (< the paragraph's end): after the last blank in the second half of the piece,
// else as close to `limit` as the text allows.
qsizetype CutPoint(QStringView text, qsizetype from, qsizetype limit) {
  const qsizetype earliest = from + (limit - from) / 2;
  for (qsizetype at = limit; at > earliest; --at) {
    if (text[at - 1].isSpace() && CanCutBefore(text, at)) return at;
  }
  for (qsizetype at = limit; at > from + 1; --at) {
    if (CanCutBefore(text, at)) return at;
  }
  return limit;
}

}  // namespace

std::vector<TextBlock> SplitIntoBlocks(QStringView text, qsizetype maxChars) {
  maxChars = std::max<qsizetype>(maxChars, 2);
  std::vector<TextBlock> blocks;
  const qsizetype n = text.size();
  TextBlock current;
  const auto flush = [&](qsizetype next) {
    if (current.length > 0) blocks.push_back(current);
    current = TextBlock{next, 0, 0};
  };

  qsizetype pos = 0;
  while (pos < n) {
    const qsizetype feed = text.indexOf(u'\n', pos);
    const qsizetype end = feed < 0 ? n : feed + 1;  // the paragraph with its line feed
    if (end - pos > maxChars) {
      flush(pos);
      while (end - pos > maxChars) {
        const qsizetype cut = CutPoint(text, pos, pos + maxChars);
        blocks.push_back(TextBlock{pos, cut - pos, 0});
        pos = cut;
      }
      // The paragraph's last piece may still take the following short paragraphs.
      current = TextBlock{pos, end - pos, feed < 0 ? 0 : 1};
    } else {
      if (current.length + (end - pos) > maxChars) flush(pos);
      current.length += end - pos;
      if (feed >= 0) ++current.lineFeeds;
    }
    pos = end;
  }
  flush(n);
  if (blocks.empty()) blocks.push_back(TextBlock{});
  return blocks;
}

QString ForLayout(QStringView text) {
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

#include "chat/text_paragraphs.h"

#include <cstring>

namespace corvanta::chat {

std::vector<ParagraphSpan> SplitParagraphs(std::string_view text) {
  std::vector<ParagraphSpan> out;
  const auto n = static_cast<std::int64_t>(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::int64_t start = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    // Everything above CR but E2 (U+2029's lead byte) is ordinary text: the common case.
    if (c > '\r' && c != 0xE2) continue;
    std::int64_t separator = 0;
    if (c == '\n') {
      separator = 1;
    } else if (c == '\r') {
      separator = (i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xE2 && i + 2 < n && bytes[i + 1] == 0x80 && bytes[i + 2] == 0xA9) {
      separator = 3;
    }
    if (separator == 0) continue;
    out.push_back({start, i - start});
    i += separator - 1;
    start = i + 1;
  }
  out.push_back({start, n - start});
  return out;
}

TextStats CountTextStats(std::string_view text) {
  // memchr rather than a byte loop: this runs over every message when a session opens, and
  // stays fast in unoptimised builds too.
  TextStats stats{static_cast<std::int64_t>(text.size()), 0};
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++stats.lineFeeds;
    p = static_cast<const char*>(hit) + 1;
  }
  return stats;
}

}  // namespace corvanta::chat

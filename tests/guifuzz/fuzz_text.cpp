/*
 * Builds random strings by joining whole fragments from two fixed tables. Both generators take
 * their choices from the caller's Random, so the result depends on the seed and on the draws made
 * before. An extra draw, or a table entry added or moved, therefore changes what an old seed
 * gives.
 */
#include "fuzz_text.h"

#include <string_view>

namespace corvanta::guifuzz {
namespace {

constexpr std::string_view kPieces[] = {
    "hello",
    "Hello, world! ",
    "Ünïcödé façade ",
    "  leading and trailing blanks  ",
    "你好，世界。",
    "日本語のテキスト",
    "한국어 문장 ",
    "مرحبا بالعالم ",
    "שלום עולם ",
    "abc مرحبا def ",
    "🙂",
    "👍🏽",
    "👨‍👩‍👧‍👦",
    "🏳️‍🌈",
    "e\u0301\u0302\u0303",
    "Z\u0351\u036b\u0343\u036a\u0302\u036b\u033d\u034f\u0334\u0319\u0324\u031e",
    "<b>not bold</b> ",
    "**not bold** _x_ `code` # heading ",
    "[link](http://example.com) &amp; &lt; ",
    "\t",
    "\n",
    "\r\n",
    "\u00a0",
    "\u200b",
    "\u200f",
    "\u202e reversed \u202c",
    "\ufeff",
    "\u2028",
    "\U0001d54f\U0001d550",
    "1. not a list ",
    "- not a list ",
    "\\escaped\\ ",
    "%s %d %n ",
    "'; DROP TABLE messages; --",
};

// NUL needs its explicit length of 1: built from a plain literal, the view would end before it and
// be empty.
constexpr std::string_view kPastedOnly[] = {
    std::string_view("\0", 1), "\x01", "\x07", "\x1b[31m", "\x7f", "\u0085", "\ufffd", "\ufffe",
};

std::string Long(Random& random) {
  std::string out;
  // A size in bytes, not characters. Whole pieces are added until it is reached, so the text may
  // run past it, but no UTF-8 sequence is cut.
  const std::size_t size = static_cast<std::size_t>(random.Between(1000, 20000));
  while (out.size() < size) out += random.Pick(kPieces);
  return out;
}

}  // namespace

std::string RandomText(Random& random) {
  if (random.Percent(3)) return Long(random);
  std::string out;
  const int pieces = random.Between(1, 4);
  for (int i = 0; i < pieces; ++i) out += random.Pick(kPieces);
  return out;
}

std::string RandomPastedText(Random& random) {
  if (random.Percent(5)) {
    std::string out;
    const std::size_t size = static_cast<std::size_t>(random.Between(50'000, 300'000));
    while (out.size() < size) out += random.Pick(kPieces);
    return out;
  }
  std::string out;
  const int pieces = random.Between(1, 4);
  // Decided anew for each piece, so control characters turn up between ordinary ones.
  for (int i = 0; i < pieces; ++i) out += random.Percent(15) ? random.Pick(kPastedOnly) : random.Pick(kPieces);
  return out;
}

}  // namespace corvanta::guifuzz

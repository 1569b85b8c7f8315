// Unicode simple case folding, as search, the index and find all apply it, and find's mapping of
// matches back to the original bytes.
#include "search/case_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "search/find_text.h"

namespace corvanta::search {
namespace {

struct FoldCase_ {
  const char* what;
  std::string text;
  std::string folded;
};

// What simple folding (one code point to one) does, and what it deliberately does not.
TEST(CaseFoldTest, SimpleFoldingOfEachScript) {
  const FoldCase_ cases[] = {
      {"ASCII", "Hello, WORLD 123", "hello, world 123"},
      {"sharp s stays sharp s (full folding would give ss)", "Straße", "straße"},
      {"capital sharp s folds to sharp s", "STRA\u1E9EE", "straße"},
      {"Kelvin sign folds to k (3 bytes to 1)", "\u212A", "k"},
      {"ohm sign folds to omega", "\u2126", "\u03C9"},
      {"capital, small and final sigma all fold to small sigma", "\u03A3\u03C3\u03C2", "\u03C3\u03C3\u03C3"},
      {"Turkish dotted capital I has no simple folding", "\u0130", "\u0130"},
      {"Turkish dotless i has none either", "\u0131", "\u0131"},
      {"plain capital I folds to i, not to dotless i", "I", "i"},
      {"Cherokee small letters fold to the capitals", "\uAB70\u13F8", "\u13A0\u13F0"},
      {"Deseret (4 bytes) folds within its block", "\U00010400", "\U00010428"},
      {"the ffi ligature has only a full folding", "\uFB03", "\uFB03"},
      {"Greek capital with a subscript folds to the small one", "\u1F88", "\u1F80"},
      {"Cyrillic", "\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442"},
      {"CJK and emoji have no case", "\u4E2D\u6587 \U0001F600", "\u4E2D\u6587 \U0001F600"},
      {"combining marks are left as they are", "E\u0301", "e\u0301"},
      {"a stray continuation byte reads as U+FFFD", "a\x80z", "a\uFFFDz"},
      {"a cut-off sequence reads as one U+FFFD per byte", "A\xE4\xB8", "a\uFFFD\uFFFD"},
      {"an overlong form is invalid too", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"NUL is a character like any other", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCase(c.text), c.folded) << c.what;
    // Folding is what both sides of every comparison get, so it must be settled after once.
    EXPECT_EQ(FoldCase(c.folded), c.folded) << c.what;
  }
}

struct Find_ {
  const char* what;
  std::string text;
  std::string typed;
  std::vector<ByteRange> expected;  // in bytes of `text`
};

TEST(FindAllTest, MatchesMapBackToTheOriginalBytes) {
  const Find_ cases[] = {
      {"ASCII, every case", "Foo foo FOO", "foo", {{0, 3}, {4, 7}, {8, 11}}},
      {"non-overlapping, leftmost first", "aaaa", "aa", {{0, 2}, {2, 4}}},
      {"Kelvin sign in the text: 3 bytes matched by k", "x\u212Ay k", "k", {{1, 4}, {6, 7}}},
      {"after a Kelvin sign the offsets stay right", "\u212A\u212Aabc", "abc", {{6, 9}}},
      {"capital sharp s found by sharp s", "GRO\u1E9E gro\u00DF", "\u00DF", {{3, 6}, {10, 12}}},
      {"the typed text is folded too", "stra\u00DFe", "STRA\u1E9EE", {{0, 7}}},
      {"invalid bytes count one each",
       "a\xFF\xFE"
       "b",
       "b",
       {{3, 4}}},
      {"U+FFFD finds an invalid byte, one byte long",
       "a\xFF"
       "b",
       "\uFFFD",
       {{1, 2}}},
      {"final sigma matches capital sigma",
       "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2",
       "\u03BF\u03B4\u03BF\u03C3",
       {{0, 8}, {9, 17}}},
      {"CJK, one character", "\u4E2D\u6587\u4E2D", "\u4E2D", {{0, 3}, {6, 9}}},
      {"emoji sequence as typed", "a\U0001F469\u200D\U0001F4BBb", "\U0001F469\u200D\U0001F4BB", {{1, 12}}},
      {"a base letter inside a combined one still matches (no normalisation)", "e\u0301", "e", {{0, 1}}},
      {"Turkish dotless i does not match i", "\u0131 i I", "i", {{3, 4}, {5, 6}}},
      {"an empty needle finds nothing", "abc", "", {}},
      {"no match", "abc", "abd", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindAll(c.text, FoldCase(c.typed)), c.expected) << c.what;
    EXPECT_EQ(CountAll(c.text, FoldCase(c.typed)), c.expected.size()) << c.what;
  }
}

TEST(FindAllTest, LimitStopsEarly) {
  const std::string text(1000, 'a');
  EXPECT_EQ(FindAll(text, "a", {.limit = 3}).size(), 3U);
  EXPECT_EQ(CountAll(text, "a", {.limit = 10}), 10U);
  EXPECT_EQ(CountAll(text, "a"), 1000U);
  EXPECT_TRUE(FindAll(text, "a", {.limit = 0}).empty());
}

// A several-MiB message with characters that change length on folding spread through it: the
// last match still lands on its original bytes.
TEST(FindAllTest, OffsetsHoldDeepInsideAHugeText) {
  std::string text;
  std::vector<ByteRange> expected;
  for (int i = 0; i < 40000; ++i) {
    text.append("\u212A words \xFF and more words of text ");  // Kelvin, an invalid byte
    if (i % 1000 == 999) {
      expected.push_back({text.size(), text.size() + 6});
      text.append("NEEDLE");
    }
  }
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  EXPECT_EQ(FindAll(text, FoldCase("needle")), expected);
  // The same text again on this thread, now without the odd characters: nothing from the last
  // call's map may leak into this one.
  const std::string plain = "xx needle";
  EXPECT_EQ(FindAll(plain, "needle"), (std::vector<ByteRange>{{3, 9}}));
}

}  // namespace
}  // namespace corvanta::search

// How typed text becomes words and index terms: never anything but quoted literals.
#include "search/query_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::search {
namespace {

TEST(QueryTextTest, WordsAreFoldedSplitAtUnicodeWhiteSpaceAndKeptOnce) {
  const ParsedQuery q = ParseQuery("  Hello\tWORLD\u3000hello\u00A0x\n");
  EXPECT_EQ(q.words, (std::vector<std::string>{"hello", "world", "x"}));
  EXPECT_TRUE(ParseQuery(" \t\n\u3000\u2003").blank());
  EXPECT_TRUE(IsBlankQuery(""));
  EXPECT_FALSE(IsBlankQuery(" a "));
}

TEST(QueryTextTest, OnlyWordsOfThreeCharactersOrMoreGiveTrigrams) {
  EXPECT_TRUE(ParseQuery("a bc \u4E2D\u6587").trigrams.empty());
  EXPECT_EQ(ParseQuery("abcd").trigrams, (std::vector<std::string>{"abc", "bcd"}));
  // Characters, not bytes: three CJK characters are one trigram.
  EXPECT_EQ(ParseQuery("\u65E5\u672C\u8A9E").trigrams, (std::vector<std::string>{"\u65E5\u672C\u8A9E"}));
}

// Whatever is typed ends up inside quoted strings: the expression has no operator, column
// filter, prefix mark or parenthesis of its own, and no NUL.
TEST(QueryTextTest, TheIndexQueryIsQuotedLiteralsJoinedByAnd) {
  struct Case {
    std::string typed;
    std::string expression;
  };
  const Case cases[] = {
      {"\"ab\"", "\"\"\"ab\" AND \"ab\"\"\""},
      {"a\"\"b", "\"a\"\"\"\"\" AND \"\"\"\"\"b\""},
      {"NEAR(a", "\"nea\" AND \"ear\" AND \"ar(\" AND \"r(a\""},
      {"col:x", "\"col\" AND \"ol:\" AND \"l:x\""},
      {"ab* ^ab", "\"ab*\" AND \"^ab\""},
      {"-xy", "\"-xy\""},
      {"a OR b", ""},
      {std::string("a\0bc", 4), ""},
      {std::string("ab\0cd", 5), ""},
      {std::string("abc\0", 4), "\"abc\""},
  };
  for (const auto& c : cases) {
    const std::string e = ParseQuery(c.typed).MatchExpression();
    EXPECT_EQ(e, c.expression) << c.typed;
    EXPECT_EQ(e.find('\0'), std::string::npos) << c.typed;
  }
}

TEST(QueryTextTest, APastedPageOfTextAsksTheIndexForAFewTrigramsOnly) {
  std::string page;
  for (int i = 0; page.size() < 100 * 1024; ++i) page += "word" + std::to_string(i) + " ";
  const ParsedQuery q = ParseQuery(page);
  EXPECT_EQ(q.trigrams.size(), kMaxQueryTrigrams);
  // Every word still has to be found in a message.
  EXPECT_GT(q.words.size(), 10000U);
}

}  // namespace
}  // namespace corvanta::search

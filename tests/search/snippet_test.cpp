// The one-line excerpts shown in the results and as session descriptions.
#include "search/snippet.h"

#include <gtest/gtest.h>

#include <string>

#include "search/case_fold.h"
#include "search/find_text.h"

namespace corvanta::search {
namespace {

// The match range counts bytes within s.text, not the searched text. For "Say Hello there" the
// range 4 to 9 gives "Say [Hello] there".
std::string Marked(const Snippet& s) {
  return s.text.substr(0, s.match.begin) + "[" + s.text.substr(s.match.begin, s.match.end - s.match.begin) + "]" +
         s.text.substr(s.match.end);
}

Snippet Around(const std::string& text, const std::string& typed, SnippetWidth width = {}) {
  // Only the typed text is folded here; the text goes in as it is, and the first match is enough.
  const auto found = FindAll(text, FoldCase(typed), {.limit = 1});
  // A failed EXPECT does not return, so the next line must not read found[0] when nothing was
  // found.
  EXPECT_EQ(found.size(), 1U) << typed;
  return MakeSnippet(text, found.empty() ? ByteRange{} : found[0], width);
}

TEST(SnippetTest, OneLineAroundTheMatchWithItsRange) {
  struct Case {
    const char* what;
    std::string text;
    std::string typed;
    // Characters kept before the match, then the total with the match included. {5, 12} keeps
    // "cccc " (5), "MATCH" (5) and " d" (2); the ellipses come on top. A joined emoji or a letter
    // with its combining mark counts as one.
    SnippetWidth width;
    std::string marked;
  };
  const Case cases[] = {
      {"short text whole", "Say Hello there", "hello", {}, "Say [Hello] there"},
      {"the line of the match, later breaks and tabs as blanks",
       "one\ttwo\r\nthree\nfour",
       "three",
       {10, 40},
       "\u2026[three] four"},
      {"a tab before the match becomes a blank", "one\ttwo three", "three", {}, "one two [three]"},
      {"context cut on both sides", "aaaa bbbb cccc MATCH dddd eeee", "match", {5, 12}, "\u2026cccc [MATCH] d\u2026"},
      {"an emoji sequence is never cut",
       "\U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BB find",
       "find",
       {3, 10},
       "\U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BB [find]"},
      {"nor a letter from its combining mark", "xe\u0301e\u0301 find", "find", {3, 10}, "\u2026e\u0301e\u0301 [find]"},
      {"invalid bytes shown as U+FFFD", "bad\xFF byte", "byte", {}, "bad\uFFFD [byte]"},
      {"a long match is cut to the width",
       std::string(10, 'x') + std::string(50, 'm'),
       std::string(50, 'm'),
       {2, 12},
       "\u2026xx[mmmmmmmmmm]\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marked(Around(c.text, c.typed, c.width)), c.marked) << c.what;
}

TEST(SnippetTest, PreviewIsTheStartOnOneLine) {
  EXPECT_EQ(OneLinePreview("\n  Hello\nworld\t!"), "Hello world !");
  // The ellipsis is added beyond the limit: 100 letters, then the mark.
  EXPECT_EQ(OneLinePreview(std::string(150, 'a'), 100), std::string(100, 'a') + "\u2026");
  EXPECT_EQ(OneLinePreview("\u4E2D\u6587\u4E2D\u6587", 3), "\u4E2D\u6587\u4E2D\u2026");
  // The joined emoji is three code points but one character, so it is the third and stays whole.
  EXPECT_EQ(OneLinePreview("ab\U0001F469\u200D\U0001F4BBcd", 3), "ab\U0001F469\u200D\U0001F4BB\u2026");
  EXPECT_EQ(OneLinePreview(""), "");
}

}  // namespace
}  // namespace corvanta::search

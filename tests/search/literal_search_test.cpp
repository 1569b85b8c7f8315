// Whatever the user types is searched for literally, case-insensitively by simple folding, as
// substrings that must all appear in one message: the same answers with the index and without
// it (a cache folder that cannot hold one).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "search_fixture.h"

namespace corvanta::search::testing {
namespace {

// The messages, oldest first; each query below names the ones it must find.
const std::vector<std::string>& Texts() {
  // Positions matter: Cases() names its hits by index, and SetUp saves text i at second i and puts
  // its ID in ids_[i]. A text added in the middle shifts the later indexes, and a new text can
  // become a further hit of an existing query, as "plain words only" is for "or" through the word
  // "words". The text with a NUL is built with an explicit length, because a plain literal would
  // be cut off at the NUL.
  static const std::vector<std::string> texts = {
      "He said \"hello\" to me",                                                    // 0
      "it's O'Brien's turn",                                                        // 1
      "a*b = c^2",                                                                  // 2
      "-x flag and x-ray",                                                          // 3
      "cats OR dogs",                                                               // 4
      "NEAR(a b) is fts syntax",                                                    // 5
      "col:x column filter",                                                        // 6
      "100% sure, 50_percent",                                                      // 7
      "C:\\path\\to\\file",                                                         // 8
      "emoji \U0001F469\u200D\U0001F4BB coder",                                     // 9
      "caf\u00E9 and cafe\u0301",                                                   // 10
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",  // 11: Arabic, RTL
      "plain words only",                                                           // 12
      std::string("nul\0byte", 8),                                                  // 13
      "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \u4E2D\u6587",              // 14
      "STRA\u1E9EE",                                                                // 15
      "\u212A\u212A\u212A",                                                         // 16: Kelvin signs
      "\u039F\u0394\u039F\u03A3",                                                   // 17: capital sigma
      "\uAB70\uAB71\uAB72",                                                         // 18: Cherokee small letters
      "\u0130STANBUL",                                                              // 19: dotted capital I
      "\U0001F44D\U0001F3FD thumbs",                                                // 20: emoji with a skin tone
      "bad \xFF byte",                                                              // 21: invalid UTF-8
  };
  return texts;
}

// `typed` is a std::string so that a query can hold a NUL. `what` only labels the failure
// messages.
struct Case {
  const char* what;
  std::string typed;
  std::vector<int> found;  // indexes into Texts(), any order
};

// Words of one or two characters give no trigrams, so cases such as "%" or the two CJK characters
// cannot be answered from trigrams even when the index is ready. Longer words such as "pla*" can
// be, and must give the same hits either way. A case with an empty list proves that something is
// not treated as syntax or as equal: "pla*" would find "plain" if the asterisk were a prefix mark.
std::vector<Case> Cases() {
  // Over 100 KB of text, but folding and dropping duplicates leaves just three words: plain, words
  // and only. All three are in text 12.
  std::string pastedHit;
  while (pastedHit.size() < 100 * 1024) pastedHit += "plain words only  ONLY Plain\n";
  // The opposite load: every word is different (zq0, zq1 and so on, more than ten thousand of
  // them), so dropping duplicates does not shorten the query. No text contains "zq".
  std::string pastedMiss;
  for (int i = 0; pastedMiss.size() < 100 * 1024; ++i) pastedMiss += "zq" + std::to_string(i) + " ";
  return {
      {"a double quote", "\"", {0}},
      {"a quoted word keeps its quotes", "\"hello\"", {0}},
      {"two quotes are two characters", "\"\"", {}},
      {"an apostrophe", "'", {1}},
      {"apostrophes inside a word", "O'BRIEN'S", {1}},
      {"an asterisk", "*", {2}},
      {"an asterisk is no prefix mark", "pla*", {}},
      {"a caret", "^", {2}},
      {"a caret inside a word", "c^2", {2}},
      {"a leading minus is no negation", "-x", {3}},
      {"OR is a word", "cats OR dogs", {4}},
      {"OR alone", "or", {4, 12}},
      {"NEAR( is text", "NEAR(a b)", {5}},
      {"a column filter is text", "col:x", {6}},
      {"percent sign", "%", {7}},
      {"underscore", "_", {7}},
      {"percent and underscore together", "%_", {}},
      {"a backslash", "\\", {8}},
      {"a path", "c:\\PATH", {8}},
      {"an emoji sequence", "\U0001F469\u200D\U0001F4BB", {9}},
      {"an emoji with a skin tone", "\U0001F44D\U0001F3FD", {20}},
      {"a combining mark alone", "\u0301", {10}},
      {"precomposed and combined are different texts", "caf\u00E9", {10}},
      {"Arabic, right to left", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645", {11}},
      {"words in any order", "only plain", {12}},
      {"every word must appear", "plain nowhere", {}},
      {"a NUL inside a word", std::string("nul\0byte", 8), {13}},
      {"a NUL alone", std::string("\0", 1), {13}},
      {"one CJK character", "\u6587", {14}},
      {"two CJK characters", "\u65E5\u672C", {14}},
      {"three CJK characters", "\u30C6\u30AD\u30B9", {14}},
      {"capital sharp s found by sharp s", "stra\u00DFe", {15}},
      {"sharp s is not ss", "strasse", {}},
      {"Kelvin signs found by k", "KKK", {16}},
      {"final sigma matches capital sigma", "\u03BF\u03B4\u03BF\u03C2", {17}},
      {"Cherokee capitals find small letters", "\u13A0\u13A1\u13A2", {18}},
      {"dotted capital I matches only itself", "istanbul", {}},
      {"dotted capital I typed in either case", "\u0130stanbul", {19}},
      {"U+FFFD finds an invalid byte", "\uFFFD", {21}},
      {"a pasted page whose words are all in one message", pastedHit, {12}},
      {"a pasted page of words found nowhere", pastedMiss, {}},
  };
}

// The parameter says whether the engine may keep an index: true leaves the cache folder usable,
// false blocks it. Every test here runs once each way against the same expectations.
class LiteralSearchTest : public SearchTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base SetUp comes first because it opens the store that AddSession and Save write to. The
  // messages are saved before the engine starts, so it has to find them in the database by itself.
  // The folder must be blocked before StartEngine, or the engine could already have made its
  // index. WaitUntilIndexed also returns for a bypassed index, so one call serves both parameters.
  void SetUp() override {
    SearchTest::SetUp();
    const std::string session = AddSession("Literal");
    for (std::size_t i = 0; i < Texts().size(); ++i) {
      ids_.push_back(Save(session, Texts()[i], Utc(2024, 1, 1, 0, 0, static_cast<unsigned>(i))));
    }
    if (!GetParam()) {
      BlockCacheFolder();
    }
    StartEngine();
    WaitUntilIndexed(static_cast<std::int64_t>(Texts().size()));
  }
  // Parallel to Texts(): ids_[i] is the stored ID of text i.
  std::vector<std::string> ids_;
};

TEST_P(LiteralSearchTest, FindsExactlyWhatWasTyped) {
  // Without this check a run could pass on the wrong path, for example with the index silently
  // bypassed in both runs.
  EXPECT_EQ(Progress().state, GetParam() ? IndexProgress::State::kReady : IndexProgress::State::kBypassed);
  for (const Case& c : Cases()) {
    // The default limit of 50 is above the number of texts, so one page holds every hit and its
    // length can be compared with the count.
    const Answer a = Search(c.typed);
    // The outer optional says that the page callback ran, the inner result that the search
    // succeeded.
    ASSERT_TRUE(a.page && a.page->has_value()) << c.what;
    // Newest first: the later a message was saved here, the earlier it comes.
    std::vector<int> order = c.found;
    // Sorting through reverse iterators gives descending indexes: {4, 12} becomes 12, 4, the newer
    // message first.
    std::sort(order.rbegin(), order.rend());
    std::vector<std::string> expected;
    for (int i : order) expected.push_back(ids_[static_cast<std::size_t>(i)]);
    // Comparing whole lists catches a missing hit, an extra one and a wrong order alike.
    EXPECT_EQ(a.IDs(), expected) << c.what;
    ASSERT_TRUE(a.count) << c.what;
    EXPECT_EQ(a.count->count, expected.size()) << c.what;
    EXPECT_FALSE(a.count->capped) << c.what;
  }
}

TEST_P(LiteralSearchTest, WhiteSpaceOnlyFindsNothing) {
  // U+3000 is the ideographic space, so white space beyond ASCII has to count as blank too.
  const Answer a = Search(" \t\n\u3000");
  ASSERT_TRUE(a.page && a.page->has_value());
  EXPECT_TRUE((*a.page)->hits.empty());
  // A blank query still reports a count, and it is zero.
  EXPECT_EQ(a.count->count, 0U);
}

// The hit says where the match is in the stored text, and shows it in one line.
TEST_P(LiteralSearchTest, HitsLocateTheFirstMatchInTheStoredText) {
  // Only text 16 matches. Each Kelvin sign folds to a one-byte k, so the match is two bytes long
  // in folded text but six in the stored text; offsets taken from the folded form would be wrong.
  const Answer a = Search("kk");
  ASSERT_TRUE(a.page && a.page->has_value());
  ASSERT_EQ((*a.page)->hits.size(), 1U);
  const MessageHit& hit = (*a.page)->hits[0];
  EXPECT_EQ(hit.match, (ByteRange{0, 6}));  // two Kelvin signs, three bytes each
  // The snippet's range counts from the start of the snippet, not of the message, and its end is
  // exclusive.
  EXPECT_EQ(hit.snippet.text.substr(hit.snippet.match.begin, hit.snippet.match.end - hit.snippet.match.begin),
            "\u212A\u212A");
  EXPECT_EQ(hit.sessionTitle, "Literal");
  EXPECT_EQ(hit.role, "user");

  // Of several words, the one that comes first in the text.
  const Answer b = Search("ray FLAG");
  // IDs() is empty when there is no page, so this check also guards the access to the page below.
  ASSERT_EQ(b.IDs().size(), 1U);
  // In "-x flag and x-ray", flag is at bytes 3 to 7 and ray at 14 to 17. The range is that of
  // flag, although ray was typed first.
  EXPECT_EQ((*b.page)->hits[0].match, (ByteRange{3, 7}));
}

// Bool() supplies both values, and the lambda turns each into a readable ending for the test's
// name.
INSTANTIATE_TEST_SUITE_P(IndexOrNot, LiteralSearchTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "WithIndex" : "WithoutIndex";
});

}  // namespace
}  // namespace corvanta::search::testing

/*
 * Pins down how JSON text is parsed and how parsed values are read into typed fields. Parsing goes
 * through ParseJSON or the event-driven ParseJSONSax, with one option for text after the value
 * and, for ParseJSON, one for how much an error may reveal. The later tests take values, parsed or
 * built directly, and check key matching and the Read functions, which report failure through
 * their result and write to the field passed in.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(JSONReaderTest, TrailingTextIsAnErrorOnlyWhenAsked) {
  EXPECT_FALSE(ParseJSON(R"({"a":1} x)", TrailingText::kError).has_value());
  EXPECT_TRUE(ParseJSON(" {\"a\":1} \n", TrailingText::kError).has_value());
  // Reading stops at the end of the first value, so neither the second object nor the garbage is
  // looked at, and "b" is not merged in.
  const auto lenient = ParseJSON(R"({"a":1}{"b":2} garbage)", TrailingText::kIgnore);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ((*lenient)["a"], 1);
  EXPECT_FALSE(lenient->contains("b"));
}

TEST(JSONReaderTest, SyntaxErrorsAreReportedWithTheReadersWording) {
  // Empty and blank input fail even with kIgnore: that option forgives text after a value, not the
  // lack of one.
  for (const char* bad : {"", "   ", "<html>", "{\"a\":", "{'a':1}", "[1,]"}) {
    const auto r = ParseJSON(bad, TrailingText::kIgnore);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().domain(), ErrorDomain::kJSON);
    // nlohmann puts "[json.exception...]" in front of its own messages; that prefix must not reach
    // the caller.
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos);
  }
}

TEST(JSONReaderTest, InvalidUTF8AndLoneSurrogatesReadAsReplacementCharacter) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the "b" would become part of it.
  const auto r = ParseJSON(
      "[\"a\xff"
      "b\", \"\\ud800x\", \"\\udc00\", \"\\ud83d\\ude00\"]",
      TrailingText::kError);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)[0], "a\uFFFDb");
  EXPECT_EQ((*r)[1], "\uFFFDx");
  EXPECT_EQ((*r)[2], "\uFFFD");
  // A proper pair is joined, not replaced: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ((*r)[3], "\U0001F600");
}

// Only white space may come before the value: a byte-order mark is a stray character like any
// other, in every reader and whatever follows it.
TEST(JSONReaderTest, LeadingByteOrderMarkIsASyntaxError) {
  // Accepts every event, so a failure below can only come from the reader itself. Returning false
  // from parse_error tells the parser to stop.
  struct NoEvents final : JSONSax {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };
  const std::string kMessage = "parse error at line 1, column 1: syntax error while parsing value - invalid literal";
  for (const std::string text : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF null", "\xEF\xBB\xBF\xEF\xBB\xBF[]", "\xEF\xBB\xBF"}) {
    for (const TrailingText trailing : {TrailingText::kError, TrailingText::kIgnore}) {
      // Drops the three bytes of the first mark, so the trace shows only what follows it.
      SCOPED_TRACE(text.substr(3));
      const auto document = ParseJSON(text, trailing);
      ASSERT_FALSE(document.has_value());
      EXPECT_EQ(document.error().domain(), ErrorDomain::kJSON);
      EXPECT_EQ(document.error().message(), kMessage + "; last read: '<U+FEFF>'");
      EXPECT_EQ(ParseJSON(text, trailing, ErrorText::kPositionOnly).error().message(), kMessage);
      NoEvents events;
      const auto sax = ParseJSONSax(text, trailing, events);
      ASSERT_FALSE(sax.has_value());
      EXPECT_EQ(sax.error().message(), kMessage + "; last read: '<U+FEFF>'");
    }
  }
  // Inside a string it is a character like any other.
  const auto inString = ParseJSON("[\"\xEF\xBB\xBF\"]", TrailingText::kError);
  ASSERT_TRUE(inString.has_value()) << inString.error().message();
  EXPECT_EQ((*inString)[0], "\uFEFF");
}

// Files may hold secrets: their errors say where and why, and never repeat the text.
TEST(JSONReaderTest, PositionOnlyErrorsNeverQuoteTheText) {
  const struct {
    std::string text;
    std::string message;  // kPositionOnly
  } cases[] = {
      {R"({"p": "hunter2"x})",
       "parse error at line 1, column 16: syntax error while parsing object - invalid literal; expected '}'"},
      {"{\n  \"p\": hunter2}", "parse error at line 2, column 8: syntax error while parsing value - invalid literal"},
      {"{\"p\": \"hunter2\n\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: control character U+000A "
       "(LF) must be escaped to \\u000A or \\n"},
      {"{}\nhunter2",
       "parse error at line 2, column 1: syntax error while parsing value - invalid literal; expected end of input"},
      {"{\"p\": [1,\n 2.5e999]}", "parse error at line 2, column 8: number overflow"},
      {"{\"p\": \"hunter2",
       "parse error at line 1, column 15: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"{\"p\": \"hunt'; expected er2\" x",
       "parse error at line 1, column 29: syntax error while parsing object - "
       "invalid literal; expected '}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto quoted = ParseJSON(c.text, TrailingText::kError);
    ASSERT_FALSE(quoted.has_value());
    const auto plain = ParseJSON(c.text, TrailingText::kError, ErrorText::kPositionOnly);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(), c.message) << "the reader says: " << quoted.error().message();
    // Hiding the text changes the wording only; callers that test the code see the same error
    // either way.
    EXPECT_EQ(plain.error().code(), quoted.error().code());
    // The secret is searched for in pieces, so a message that repeats only part of it fails too.
    for (const char* piece : {"hunt", "er2", "2.5", "999"}) {
      EXPECT_EQ(plain.error().message().find(piece), std::string::npos) << piece;
    }
  }
}

TEST(JSONReaderTest, LaterDuplicateMemberWins) {
  const auto r = ParseJSON(R"({"k":1,"k":2})", TrailingText::kError);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["k"], 2);
}

TEST(JSONReaderTest, FieldMatchingPrefersExactThenIgnoresCase) {
  // The result is an index into this list, or -1. An exact match wins wherever it stands, so
  // "choices" gives 2 although "Choices" at 1 also matches without case. "CHOICES" has no exact
  // match and takes the first that folds, 1.
  const std::string_view keys[] = {"api_base_url", "Choices", "choices"};
  EXPECT_EQ(MatchFieldKey("choices", keys), 2);
  EXPECT_EQ(MatchFieldKey("Choices", keys), 1);
  EXPECT_EQ(MatchFieldKey("CHOICES", keys), 1);
  EXPECT_EQ(MatchFieldKey("API_BASE_URL", keys), 0);
  // One letter short of the first key: a prefix is not a match.
  EXPECT_EQ(MatchFieldKey("api_base_ur", keys), -1);
  EXPECT_TRUE(EqualFoldKey("\u212Aey", "key"));  // KELVIN SIGN folds onto k
  EXPECT_FALSE(EqualFoldKey("k\xc3\xa9y", "key"));
}

TEST(JSONReaderTest, TypedReadsCheckTypesAndLeaveFieldsOnNull) {
  std::string s = "keep";
  // Null counts as success and leaves the field as it was, so a caller can't tell it from an
  // absent value by the result.
  EXPECT_TRUE(ReadString(JSON(nullptr), "k", s).has_value());
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(ReadString(JSON(5), "k", s).has_value());

  std::int64_t n = 7;
  const auto parsed =
      ParseJSON(R"([1.0, 1e2, 9223372036854775807, 9223372036854775808, -3, "4"])", TrailingText::kError);
  ASSERT_TRUE(parsed.has_value());
  // 1.0 and 1e2 are whole numbers, but their spelling makes them floating point, and those are
  // refused rather than converted.
  EXPECT_FALSE(ReadInt64((*parsed)[0], "n", n).has_value());
  EXPECT_FALSE(ReadInt64((*parsed)[1], "n", n).has_value());
  EXPECT_TRUE(ReadInt64((*parsed)[2], "n", n).has_value());
  EXPECT_EQ(n, INT64_MAX);
  // One past INT64_MAX is an error; it must not wrap round to a negative number.
  EXPECT_FALSE(ReadInt64((*parsed)[3], "n", n).has_value());
  EXPECT_TRUE(ReadInt64((*parsed)[4], "n", n).has_value());
  EXPECT_EQ(n, -3);
  const auto wrong = ReadInt64((*parsed)[5], "created", n);
  ASSERT_FALSE(wrong.has_value());
  // The key passed in serves the message, so the user can find the field at fault.
  EXPECT_NE(wrong.error().message().find("created"), std::string::npos);

  bool b = true;
  EXPECT_FALSE(ReadBool(JSON("true"), "auto_save", b).has_value());
  EXPECT_TRUE(ReadBool(JSON(false), "auto_save", b).has_value());
  EXPECT_FALSE(b);
}

}  // namespace
}  // namespace corvanta

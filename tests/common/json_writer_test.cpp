/*
 * Fixes the exact bytes of JSON output, for single strings and for whole documents.
 * QuoteJSONString is checked on its own with short and very long input. JSONWriter is driven by a
 * sequence of calls in document order, each Key followed by its value, and places commas, colons
 * and line breaks itself.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvanta {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JSONWriterTest, StringEscapesTable) {
  const EscapeCase cases[] = {
      {"plain", "hello", R"("hello")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"letter escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"slash and DEL raw", "a/b\x7f", "\"a/b\x7f\""},
      {"line and paragraph separators", "x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"CJK and emoji raw", "你好😀", "\"你好😀\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence: one escape per byte", "\xe4\xbd", R"("\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteJSONString(c.input), c.expected) << c.name;
  }
}

// Long texts are escaped in steps of some kilobytes; a character that needs care, or a
// multi-byte sequence, must come out the same when it straddles the edge of a step.
TEST(JSONWriterTest, LongTextsKeepEveryCharacterAcrossSteps) {
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\"", R"(\")"},
      {"<", R"(\u003c)"},
      {"\x01", R"(\u0001)"},
      {"中", "中"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x80\xA9", R"(\u2029)"},
      {"\xE4\xB8", R"(\ufffd\ufffd)"},
  };
  for (const std::size_t length : {std::size_t{16 * 1024}, std::size_t{48 * 1024}}) {
    for (const auto& [raw, escaped] : specials) {
      // The start runs from 4 bytes before the multiple of 16 KiB to 1 past it: 16380 to 16385 for
      // the first length. A 4-byte character thus ends right at the edge, is split after each of
      // its bytes, and begins at or after it.
      for (std::size_t at = length - 4; at <= length + 1; ++at) {
        SCOPED_TRACE(escaped + " at " + std::to_string(at));
        // The final z shows that the text after the special character is still copied, and it cuts
        // the incomplete sequence short.
        const std::string text = std::string(at, 'a') + raw + "z";
        // Built by appending: GCC 12 at -O3 takes "\"" + text for an overlapping copy
        // (-Wrestrict, a false positive).
        std::string quoted(1, '"');
        quoted.append(at, 'a').append(escaped).append("z\"");
        EXPECT_EQ(QuoteJSONString(text), quoted);
      }
    }
  }
}

TEST(JSONWriterTest, IndentedLayoutPutsOneMemberPerLine) {
  // The argument is the indent for one level, so members of "nested" get four blanks. An empty
  // object stays "{}" on one line.
  JSONWriter w("  ");
  w.BeginObject();
  w.Key("a");
  w.String("x");
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("nested");
  w.BeginObject();
  w.Key("n");
  w.Int(-5);
  w.Key("b");
  w.Bool(true);
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.str(), "{\n  \"a\": \"x\",\n  \"empty\": {},\n  \"nested\": {\n    \"n\": -5,\n    \"b\": true\n  }\n}");
}

TEST(JSONWriterTest, CompactLayoutHasNoBlanks) {
  JSONWriter w;
  w.BeginObject();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.Null();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("k");
  w.String("v");
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"list":[1,null,[]],"k":"v"})");
}

}  // namespace
}  // namespace corvanta

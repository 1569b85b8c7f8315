// The sign-in form encoding and the two page patterns, byte for byte.
#include <gtest/gtest.h>

#include <optional>

#include "api/auth_client.h"

namespace corvanta::api {
namespace {

// Each value goes in as a single field. ASCII letters, digits and "-_.~" stay, a space becomes
// "+", and the other bytes become "%" and two uppercase hex digits, so a three-byte UTF-8
// character gives three such groups.
TEST(FormEncodingTest, EncodesEveryByteAsTheServiceExpects) {
  struct Case {
    std::string value;
    std::string want;
  };
  // The NUL row passes its length, 5, because a string built from the bare literal would end at
  // the NUL and test just "nul".
  const std::vector<Case> cases = {
      {"plain-_.~AZaz09", "plain-_.~AZaz09"},
      {"a b  c", "a+b++c"},
      {"p&=+%", "p%26%3D%2B%25"},
      {"<b>\"'/?#*", "%3Cb%3E%22%27%2F%3F%23%2A"},
      {"tab\tlf\ncr\r", "tab%09lf%0Acr%0D"},
      {"密码", "%E5%AF%86%E7%A0%81"},
      {"\xE2\x80\xA8", "%E2%80%A8"},  // U+2028
      {"bad\xFF\xC0", "bad%FF%C0"},   // not UTF-8: still byte by byte
      {std::string("nul\0x", 5), "nul%00x"},
      {"a&amp;b", "a%26amp%3Bb"},
      {"", ""},
      {" lead and trail ", "+lead+and+trail+"},  // not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(EncodeForm({{"v", c.value}}), "v=" + c.want);
  }
}

// Order follows byte values, not the order given: "Z" (0x5A) comes before "a" (0x61), and "a"
// before the longer "a b".
TEST(FormEncodingTest, FieldsInAscendingByteOrderOfNames) {
  EXPECT_EQ(EncodeForm({{"email", "e"}, {"password", "p"}, {"csrf", "c"}}), "csrf=c&email=e&password=p");
  EXPECT_EQ(EncodeForm({{"b", "1"}, {"a b", "2"}, {"Z", "3"}, {"a", "4"}}), "Z=3&a=4&a+b=2&b=1");
  // An empty value keeps its name and "=", while no fields at all give an empty string.
  EXPECT_EQ(EncodeForm({{"csrf", ""}}), "csrf=");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(PagePatternTest, CSRFToken) {
  struct Case {
    std::string name;
    std::string page;
    std::optional<std::string> want;
  };
  // A match needs white space between name and value, and at least one character before the
  // closing double quote. A failed attempt does not end the search: the empty first value is
  // passed over and "two" is found.
  const std::vector<Case> cases = {
      {"plain", R"(<input type="hidden" name="csrf" value="abc123">)", "abc123"},
      {"every white-space separator", "name=\"csrf\" \t\n\f\r value=\"x\"", "x"},
      {"vertical tab is not white space", "name=\"csrf\"\vvalue=\"x\"", std::nullopt},
      {"no separator", R"(name="csrf"value="x")", std::nullopt},
      {"value before name", R"(<input value="abc" name="csrf">)", std::nullopt},
      {"single quotes", R"(<input name='csrf' value='abc'>)", std::nullopt},
      {"empty value", R"(<input name="csrf" value="">)", std::nullopt},
      {"empty value, later field matches", R"(<input name="csrf" value=""><input name="csrf" value="two">)", "two"},
      {"first of two", R"(name="csrf" value="one" name="csrf" value="two")", "one"},
      {"case matters", R"(NAME="csrf" value="a" name="CSRF" value="b")", std::nullopt},
      {"character reference kept as written", R"(name="csrf" value="a&amp;b")", "a&amp;b"},
      {"line breaks inside the token", "name=\"csrf\" value=\"a\nb\r\"", "a\nb\r"},
      {"bytes that are not UTF-8", "name=\"csrf\" value=\"a\xFF\xFEz\"", "a\xFF\xFEz"},
      {"unterminated", R"(name="csrf" value="abc)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindCSRFToken(c.page), c.want);
  }
}

TEST(PagePatternTest, APIKey) {
  struct Case {
    std::string page;
    std::optional<std::string> want;
  };
  // A key is lower-case "sk-" followed by at least one ASCII letter or digit, and the first other
  // byte ends it. The leftmost match wins, so "task-runner sk-real" matches from its third
  // character.
  const std::vector<Case> cases = {
      {"<code>sk-AbC123</code>", "sk-AbC123"},
      {"first sk-one1 then sk-two2", "sk-one1"},
      {"task-runner sk-real", "sk-runner"},  // no word boundary needed: inside "task"
      {"sk-abc_def-ghi", "sk-abc"},
      {"sk-abcé", "sk-abc"},
      {"sk- sk-", std::nullopt},
      {"SK-ABC Sk-abc", std::nullopt},
      {"sk_abc sk abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(FindAPIKey(c.page), c.want);
  }
}

}  // namespace
}  // namespace corvanta::api

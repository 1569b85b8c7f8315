#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(JSONReaderTest, TrailingTextIsAnErrorOnlyWhenAsked) {
  EXPECT_FALSE(ParseJSON(R"({"a":1} x)", TrailingText::kError).has_value());
  EXPECT_TRUE(ParseJSON(" {\"a\":1} \n", TrailingText::kError).has_value());
  const auto lenient = ParseJSON(R"({"a":1}{"b":2} garbage)", TrailingText::kIgnore);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ((*lenient)["a"], 1);
  EXPECT_FALSE(lenient->contains("b"));
}

TEST(JSONReaderTest, SyntaxErrorsAreReportedWithTheReadersWording) {
  for (const char* bad : {"", "   ", "<html>", "{\"a\":", "{'a':1}", "[1,]"}) {
    const auto r = ParseJSON(bad, TrailingText::kIgnore);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().domain(), ErrorDomain::kJSON);
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos);
  }
}

TEST(JSONReaderTest, InvalidUTF8AndLoneSurrogatesReadAsReplacementCharacter) {
  const auto r = ParseJSON("[\"a\xff" "b\", \"\\ud800x\", \"\\udc00\", \"\\ud83d\\ude00\"]", TrailingText::kError);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)[0], "a\uFFFDb");
  EXPECT_EQ((*r)[1], "\uFFFDx");
  EXPECT_EQ((*r)[2], "\uFFFD");
  EXPECT_EQ((*r)[3], "\U0001F600");
}

TEST(JSONReaderTest, LaterDuplicateMemberWins) {
  const auto r = ParseJSON(R"({"k":1,"k":2})", TrailingText::kError);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["k"], 2);
}

TEST(JSONReaderTest, FieldMatchingPrefersExactThenIgnoresCase) {
  const std::string_view keys[] = {"api_base_url", "Choices", "choices"};
  EXPECT_EQ(MatchFieldKey("choices", keys), 2);
  EXPECT_EQ(MatchFieldKey("Choices", keys), 1);
  EXPECT_EQ(MatchFieldKey("CHOICES", keys), 1);
  EXPECT_EQ(MatchFieldKey("API_BASE_URL", keys), 0);
  EXPECT_EQ(MatchFieldKey("api_base_ur", keys), -1);
  EXPECT_TRUE(EqualFoldKey("\u212Aey", "key"));  // KELVIN SIGN folds onto k
  EXPECT_FALSE(EqualFoldKey("k\xc3\xa9y", "key"));
}

TEST(JSONReaderTest, TypedReadsCheckTypesAndLeaveFieldsOnNull) {
  std::string s = "keep";
  EXPECT_TRUE(ReadString(JSON(nullptr), "k", s).has_value());
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(ReadString(JSON(5), "k", s).has_value());

  std::int64_t n = 7;
  const auto parsed = ParseJSON(R"([1.0, 1e2, 9223372036854775807, 9223372036854775808, -3, "4"])",
                                TrailingText::kError);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(ReadInt64((*parsed)[0], "n", n).has_value());
  EXPECT_FALSE(ReadInt64((*parsed)[1], "n", n).has_value());
  EXPECT_TRUE(ReadInt64((*parsed)[2], "n", n).has_value());
  EXPECT_EQ(n, INT64_MAX);
  EXPECT_FALSE(ReadInt64((*parsed)[3], "n", n).has_value());
  EXPECT_TRUE(ReadInt64((*parsed)[4], "n", n).has_value());
  EXPECT_EQ(n, -3);
  const auto wrong = ReadInt64((*parsed)[5], "created", n);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message().find("created"), std::string::npos);

  bool b = true;
  EXPECT_FALSE(ReadBool(JSON("true"), "auto_save", b).has_value());
  EXPECT_TRUE(ReadBool(JSON(false), "auto_save", b).has_value());
  EXPECT_FALSE(b);
}

}  // namespace
}  // namespace corvanta

// The chat-completion wire records: the request body byte for byte and the reply reading rules.
#include <gtest/gtest.h>

#include "api/chat_client.h"
#include "api/first_json_value.h"

namespace corvanta::api {
namespace {

// The body is compared as text, not parsed back, so member order, the absence of white space and
// the spelling of each escape are all pinned. An empty message list is written as null rather than
// [], and "stream" appears only when the flag is true.
TEST(EncodeChatRequestTest, CompactBodyByteForByte) {
  struct Case {
    std::string name;
    ChatRequest request;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one message",
       {"gpt-4", {{"user", "hi"}}, false},
       R"({"model":"gpt-4","messages":[{"role":"user","content":"hi"}]})"},
      {"history in order",
       {"gpt-4", {{"user", "a"}, {"assistant", "b"}, {"user", ""}}, false},
       R"({"model":"gpt-4","messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":""}]})"},
      {"no messages", {"gpt-4", {}, false}, R"({"model":"gpt-4","messages":null})"},
      {"stream only when set", {"", {}, true}, R"({"model":"","messages":null,"stream":true})"},
      {"escapes",
       {"m", {{"user", "<b>Tom & \"Jerry\"</b>\\\n\t\r\b\f\x01\x1f"}}, false},
       R"({"model":"m","messages":[{"role":"user","content":"\u003cb\u003eTom \u0026 \"Jerry\"\u003c/b\u003e\\\n\t\r\b\f\u0001\u001f"}]})"},
      {"raw UTF-8, slash and DEL; line and paragraph separators escaped",
       {"m", {{"user", "你好/\x7f\xE2\x80\xA8\xE2\x80\xA9é"}}, false},
       "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"你好/\x7f\\u2028\\u2029é\"}]}"},
      {"bytes that are not UTF-8",
       {"m",
        {{"user",
          "a\xFF"
          "b\xE4\xBD"}},
        false},
       R"({"model":"m","messages":[{"role":"user","content":"a\ufffdb\ufffd\ufffd"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = EncodeChatRequest(c.request);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, c.want);
  }
}

// Long plain runs are skipped in blocks; a character that needs care must be found wherever
// it sits in or across a block.
TEST(EncodeChatRequestTest, FindsEveryEscapeAtEveryPosition) {
  // Raw input beside the text expected for it inside the JSON string. Where both sides are equal
  // the bytes must pass through unchanged, which catches an encoder that escapes too much. E4 B8
  // is 中 without its last byte, so it becomes two replacements while the whole character is kept.
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\x01", R"(\u0001)"},
      {"\n", R"(\n)"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"é", "é"},
      {"中", "中"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xFF", R"(\ufffd)"},
      {"\xE4\xB8", R"(\ufffd\ufffd)"},
  };
  for (const auto& [raw, escaped] : specials) {
    // The special text always has 40 plain characters around it: at 0 it opens the content, at 40
    // it ends it, so a cut-off sequence is also tried with nothing after it. With blocks of 16
    // bytes, for example, a three-byte sequence at 15 would cover bytes 15 to 17 and straddle two
    // blocks.
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(escaped + " at " + std::to_string(at));
      const std::string before(at, 'a');
      const std::string after(40 - at, 'z');
      auto body = EncodeChatRequest({"m", {{"user", before + raw + after}}, false});
      ASSERT_TRUE(body.has_value());
      EXPECT_EQ(*body, R"({"model":"m","messages":[{"role":"user","content":")" + before + escaped + after + R"("}]})");
    }
  }
}

// The defaults describe a reply that set nothing, so Want{} means success with blank fields,
// unlike nullopt in DecodeCase, which means failure.
struct Want {
  std::string id = {};
  std::int64_t created = 0;
  std::vector<std::pair<std::string, std::string>> choices = {};  // role, content
  // Compared only when the reply has at least one choice; the indexes of later choices are not
  // held here.
  std::int64_t firstIndex = 0;
};

struct DecodeCase {
  std::string name;
  std::string body;
  std::optional<Want> want;  // nullopt: must fail
  // Part of the error message, usually the member at fault or the kind of error; read only when
  // want is nullopt.
  std::string errorHas = {};
};

// Members are applied in document order onto what is already there. With two "choices" arrays, the
// first giving role r and content x and the second only content y, the result is r and y. The
// array length follows the later one: [{},{}] and then [{"index":7}] leave a single choice. A null
// changes nothing, yet a null array element still counts as a choice with blank fields.
std::vector<DecodeCase> DecodeCases() {
  // Text after the first value is ignored, but within that value one wrong type fails the whole
  // reply, even after a usable message. Integers must be written as plain integers: 1e3 is refused
  // although it equals 1000, and 9223372036854775808 is one past the int64 maximum. A syntax error
  // is reported ahead of a wrong type that stands before it.
  return {
      {"full reply",
       R"({"id":"c1","object":"chat.completion","created":1700000000,"model":"gpt-4",)"
       R"("choices":[{"index":3,"message":{"role":"assistant","content":"Hello"}}]})",
       Want{"c1", 1700000000, {{"assistant", "Hello"}}, 3}},
      {"empty object", "{}", Want{}},
      {"empty choices", R"({"choices":[]})", Want{}},
      {"literal null", " null ", Want{}},
      {"null members leave fields as they are", R"({"id":null,"created":null,"choices":null})", Want{}},
      {"leading white space and trailing text", " \n {\"id\":\"x\"} and then <html>", Want{"x"}},
      {"second value ignored", R"({"id":"a"}{"id":"b"})", Want{"a"}},
      {"Choices in capitals", R"({"Choices":[{"Message":{"CONTENT":"up"}}]})", Want{"", 0, {{"", "up"}}}},
      {"unknown members at every level",
       R"({"x":{"choices":"no"},"usage":[1,{"id":2}],"choices":[{"logprobs":{"message":1},)"
       R"("message":{"content":"ok","name":{"role":5}},"finish_reason":"stop"}]})",
       Want{"", 0, {{"", "ok"}}}},
      {"choice without message", R"({"choices":[{"index":0}]})", Want{"", 0, {{"", ""}}}},
      {"choice with null message", R"({"choices":[{"message":null}]})", Want{"", 0, {{"", ""}}}},
      {"null choice element", R"({"choices":[null]})", Want{"", 0, {{"", ""}}}},
      {"later duplicate wins", R"({"id":"a","id":"b"})", Want{"b"}},
      {"later null duplicate changes nothing", R"({"id":"a","id":null})", Want{"a"}},
      {"folded key after exact key, in document order", R"({"choices":[{"message":{"content":"b","Content":"a"}}]})",
       Want{"", 0, {{"", "a"}}}},
      {"duplicate objects are decoded over each other",
       R"({"choices":[{"message":{"role":"r","content":"x"}}],"choices":[{"message":{"content":"y"}}]})",
       Want{"", 0, {{"r", "y"}}}},
      {"a shorter duplicate array wins", R"({"choices":[{},{}],"choices":[{"index":7}]})", Want{"", 0, {{"", ""}}, 7}},
      {"escapes decoded, invalid UTF-8 replaced",
       "{\"choices\":[{\"message\":{\"content\":\"\\u003c\\n\\ud83d\\ude00 a\xFFz\"}}]}",
       Want{"", 0, {{"", "<\n\xF0\x9F\x98\x80 a\xEF\xBF\xBDz"}}}},
      {"negative created", R"({"created":-5})", Want{"", -5}},
      {"empty body", "", std::nullopt, "unexpected end of input"},
      {"white space only", "  \n", std::nullopt, "unexpected end of input"},
      {"byte-order mark before the reply", "\xEF\xBB\xBF{\"id\":\"x\"}", std::nullopt,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"HTML page", "<html><body>502 Bad Gateway</body></html>", std::nullopt, "syntax error"},
      {"cut short", R"({"choices":[{"message":{"content":"Hel)", std::nullopt, "syntax error"},
      {"syntax error wins over an earlier wrong type", R"({"created":"x","id":})", std::nullopt, "syntax error"},
      {"array at the top", "[]", std::nullopt, "expected an object"},
      {"string at the top", R"("hi")", std::nullopt, "expected an object"},
      {"created as a string", R"({"created":"1700000000"})", std::nullopt, "created"},
      {"created with a fraction", R"({"created":1.5})", std::nullopt, "created"},
      {"created with an exponent", R"({"created":1e3})", std::nullopt, "created"},
      {"created past int64", R"({"created":9223372036854775808})", std::nullopt, "created"},
      {"index as a boolean", R"({"choices":[{"index":true}]})", std::nullopt, "index"},
      {"id as a number", R"({"id":5})", std::nullopt, "id"},
      {"choices as an object", R"({"choices":{"message":{"content":"x"}}})", std::nullopt, "choices"},
      {"choices holding a number", R"({"choices":[1]})", std::nullopt, "choices"},
      {"message as a string", R"({"choices":[{"message":"hi"}]})", std::nullopt, "message"},
      {"content as an object", R"({"choices":[{"message":{"content":{}}}]})", std::nullopt, "content"},
      {"wrong type after a good reply part", R"({"choices":[{"message":{"content":"ok"}}],"model":1})", std::nullopt,
       "model"},
  };
}

TEST(DecodeChatResponseTest, ReadingRules) {
  for (const auto& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    auto got = DecodeChatResponse(c.body);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; a failed EXPECT
    // lets the loop go on.
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().domain(), ErrorDomain::kJSON);
      EXPECT_NE(got.error().message().find(c.errorHas), std::string::npos) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->ID, c.want->id);
    EXPECT_EQ(got->Created, c.want->created);
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got->Choices.size(), c.want->choices.size());
    for (std::size_t i = 0; i < got->Choices.size(); ++i) {
      EXPECT_EQ(got->Choices[i].Message.Role, c.want->choices[i].first);
      EXPECT_EQ(got->Choices[i].Message.Content, c.want->choices[i].second);
    }
    if (!got->Choices.empty()) {
      EXPECT_EQ(got->Choices[0].Index, c.want->firstIndex);
    }
  }
}

// Covers what the table cannot express: Want has no object or model, and its cases never expect
// more than one choice, so the second element's index, role and content are checked here.
TEST(DecodeChatResponseTest, FillsEveryField) {
  auto got = DecodeChatResponse(
      R"({"id":"i","object":"o","created":42,"model":"m","choices":[)"
      R"({"index":0,"message":{"role":"assistant","content":"a"}},{"index":1,"message":{"role":"r","content":"b"}}]})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Object, "o");
  EXPECT_EQ(got->Model, "m");
  ASSERT_EQ(got->Choices.size(), 2u);
  EXPECT_EQ(got->Choices[1].Index, 1);
  EXPECT_EQ(got->Choices[1].Message.Role, "r");
  EXPECT_EQ(got->Choices[1].Message.Content, "b");
}

// Where a streamed reply may stop being read: right where its first value ends, never earlier,
// and never for a body whose start the reader must judge whole. Each case is fed at once and
// byte by byte, which must agree.
TEST(FirstJSONValueWatchTest, TellsWhereTheFirstValueEnds) {
  // No body can be this long, so the value cannot be mistaken for a real byte count.
  constexpr std::size_t kNever = std::string::npos;
  struct Case {
    std::string body;
    std::size_t completeAfter;  // bytes fed when the value is known to be complete
  };
  // Counts include leading white space: four blanks and the seven bytes of {"a":1} give 11.
  // Brackets inside strings do not count, and a backslash pair does not escape the quote after it,
  // so {"a":"\\"} ends at byte 10. A number is complete only once a byte that cannot belong to it
  // arrives, hence 8 for the seven characters of -1.5e+3 and the comma. After a bad start, as in
  // nulx{}, a later complete value must not count.
  const Case cases[] = {
      {"{}", 2},
      {" \r\n\t{\"a\":1} and more", 11},
      {R"({"a":"}"} x)", 9},
      {R"({"a":"\"}"} x)", 11},
      {R"({"a":"\\"} x)", 10},
      {R"({"a":"\\\"}"} x)", 13},
      {"[[],{\"b\":[{}]}]x", 15},
      {R"({"a":[1,2)", kNever},
      {R"("str\"ing" x)", 10},
      {"null", 4},
      {"nullnull", 4},
      {"nul", kNever},
      {"nulx{}", kNever},
      {"true ", 4},
      {"false", 5},
      {"123", kNever},  // more digits may follow
      {"-1.5e+3,", 8},
      {"<html>{}</html>", kNever},
      {"\xEF\xBB\xBF{}", kNever},  // a byte-order mark is the reader's to judge
      {"", kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FirstJSONValueWatch whole;
    // A single call tells only whether the value ended, not where; the bytewise run below checks
    // the position.
    EXPECT_EQ(whole.Feed(c.body), c.completeAfter != kNever);
    // A watch carries its state from one Feed to the next, so the second run needs a new one.
    FirstJSONValueWatch bytewise;
    // Counts the bytes fed without completing the value. For {} the first byte raises it to 1 and
    // the second ends the loop before the increment.
    std::size_t fed = 0;
    while (fed < c.body.size() && !bytewise.Feed(std::string_view(c.body).substr(fed, 1))) ++fed;
    // The completing byte is not in the count, so one is added: 1 becomes 2 for {}. Reaching the
    // body's size means no call reported completion, which also holds for the empty body, where
    // Feed is never called.
    EXPECT_EQ(fed == c.body.size() ? kNever : fed + 1, c.completeAfter);
  }
}

}  // namespace
}  // namespace corvanta::api

// The pure pieces of the service: the reply text, form decoding, the bounded session
// tables and the command line.
#include <gtest/gtest.h>

#include <optional>

#include "chat_reply.h"
#include "command_line.h"
#include "http_text.h"
#include "web_sessions.h"

namespace corvanta::devservice {
namespace {

// The quoted text is cut by characters, not bytes: "é" takes two bytes in UTF-8, so the input of
// 250 is 500 bytes long, and 200 whole letters plus "…" must come back. A cut at byte 200 would
// leave only 100 letters.
TEST(ReplyTextTest, QuotesTheLastUserTurnAndCountsTheHistory) {
  const std::string longText = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "é";
    return s;
  }();
  std::string longQuoted;
  for (int i = 0; i < 200; ++i) longQuoted += "é";
  longQuoted += "…";

  // A system turn counts towards the total but belongs to neither side, hence 2 messages with 0
  // from you and 1 from me. The closing sentence about the first message is expected only in the
  // case with two user turns. An empty user turn is still quoted, as «», and is not treated as
  // silence.
  const struct {
    std::vector<ChatTurn> turns;
    std::string reply;
  } cases[] = {
      {{{"user", "hello"}}, "You said: «hello». This conversation has 1 message (1 from you, 0 from me)."},
      {{{"user", "a"}, {"assistant", "b"}, {"user", "c"}},
       "You said: «c». This conversation has 3 messages (2 from you, 1 from me). Your first message was «a»."},
      {{{"user", "q"}, {"assistant", "r"}}, "You said: «q». This conversation has 2 messages (1 from you, 1 from me)."},
      {{{"system", "be nice"}, {"assistant", "hi"}},
       "I have not heard from you yet. This conversation has 2 messages (0 from you, 1 from me)."},
      {{{"user", ""}}, "You said: «». This conversation has 1 message (1 from you, 0 from me)."},
      {{{"user", longText}},
       "You said: «" + longQuoted + "». This conversation has 1 message (1 from you, 0 from me)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyText(c.turns), c.reply);
  }
}

TEST(FormTest, DecodesLikeABrowserEncodesAndRefusesBrokenEscapes) {
  using Fields = std::map<std::string, std::string>;
  // A repeated name keeps its first value, empty pairs between ampersands are skipped, and a name
  // without "=" gets an empty value. One broken escape, in a name or in a value, refuses the whole
  // body instead of dropping that field.
  const struct {
    const char* body;
    std::optional<Fields> fields;
  } cases[] = {
      {"", Fields{}},
      {"csrf=abc&email=a%40b.c&password=p+q", Fields{{"csrf", "abc"}, {"email", "a@b.c"}, {"password", "p q"}}},
      {"password=%26%3D%2B%E4%BD%A0%25", Fields{{"password", "&=+你%"}}},
      {"csrf=first&csrf=second", Fields{{"csrf", "first"}}},
      {"&&a=1&&b", Fields{{"a", "1"}, {"b", ""}}},
      {"a=%4", std::nullopt},
      {"a=%zz", std::nullopt},
      {"a%=1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseForm(c.body), c.fields) << c.body;
  }
}

TEST(CookieTest, FindsTheNamedCookieOnly) {
  // The name must match in full: a longer name that ends or begins with "cv_session" is passed
  // over. The space after the semicolon is optional.
  EXPECT_EQ(FindCookie("cv_pre=1; cv_session=abc", "cv_session"), "abc");
  EXPECT_EQ(FindCookie("x_cv_session=no;cv_session=yes", "cv_session"), "yes");
  EXPECT_EQ(FindCookie("cv_session_old=no", "cv_session"), std::nullopt);
  EXPECT_EQ(FindCookie("", "cv_session"), std::nullopt);
}

class WebSessionsTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  // The clock reads now_ through the fixture at the time of the call, so a test ages entries by
  // adding to now_ and never has to sleep.
  WebSessions::Clock clock_ = [this] { return now_; };
};

TEST_F(WebSessionsTest, TablesStayBoundedAndForgetTheOldestFirst) {
  WebSessions::Limits limits;
  limits.maxPending = 2;
  limits.maxSessions = 2;
  WebSessions sessions(limits, clock_);

  // The one-second steps give the entries distinct ages, so with room for two it is certain that
  // the third pushes out a.
  const auto a = sessions.NewPending();
  now_ += std::chrono::seconds(1);
  const auto b = sessions.NewPending();
  now_ += std::chrono::seconds(1);
  const auto c = sessions.NewPending();
  EXPECT_FALSE(sessions.CheckPending(a.id, a.csrf));
  EXPECT_TRUE(sessions.CheckPending(b.id, b.csrf));
  EXPECT_TRUE(sessions.CheckPending(c.id, c.csrf));
  EXPECT_FALSE(sessions.CheckPending(b.id, c.csrf)) << "a token is bound to its own pre-session";

  const std::string s1 = sessions.NewSession("x@y");
  now_ += std::chrono::seconds(1);
  const std::string s2 = sessions.NewSession("x@y");
  now_ += std::chrono::seconds(1);
  const std::string s3 = sessions.NewSession("x@y");
  EXPECT_FALSE(sessions.SessionEmail(s1));
  EXPECT_EQ(sessions.SessionEmail(s2), "x@y");
  EXPECT_EQ(sessions.SessionEmail(s3), "x@y");
}

TEST_F(WebSessionsTest, TokensAreSingleUseBoundedAndDieWithTheirSession) {
  WebSessions::Limits limits;
  limits.tokensPerSession = 2;
  WebSessions sessions(limits, clock_);
  const std::string s = sessions.NewSession("x@y");
  const std::string other = sessions.NewSession("x@y");

  const auto t1 = sessions.NewSessionToken(s);
  const auto t2 = sessions.NewSessionToken(s);
  const auto t3 = sessions.NewSessionToken(s);
  // The tokens are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(t1 && t2 && t3);
  EXPECT_FALSE(sessions.ConsumeSessionToken(s, *t1)) << "pushed out by newer tokens";
  // A refused attempt from another session must leave the token usable: the next line still spends
  // t2 with its owner.
  EXPECT_FALSE(sessions.ConsumeSessionToken(other, *t2)) << "belongs to another session";
  EXPECT_TRUE(sessions.ConsumeSessionToken(s, *t2));
  EXPECT_FALSE(sessions.ConsumeSessionToken(s, *t2)) << "already used";

  // The age now equals the lifetime exactly, and that already counts as expired. t3 was neither
  // spent nor pushed out, so only the end of its session can refuse it.
  now_ += limits.sessionLifetime;
  EXPECT_FALSE(sessions.ConsumeSessionToken(s, *t3));
  EXPECT_FALSE(sessions.SessionEmail(s));
  EXPECT_FALSE(sessions.NewSessionToken(s));

  const auto pending = sessions.NewPending();
  now_ += limits.pendingLifetime;
  EXPECT_FALSE(sessions.CheckPending(pending.id, pending.csrf));
}

TEST(CommandLineTest, ReadsFlagsAndRefusesWhatItCannotUse) {
  auto defaults = ParseCommandLine({});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->options.useTLS);
  EXPECT_EQ(defaults->options.port, 8443);
  EXPECT_EQ(defaults->options.email, "demo@corvanta.test");
  EXPECT_FALSE(defaults->passwordGiven);

  // Values are accepted both after "=" and as the next argument. Port 0 must be kept as given and
  // not replaced by the default for --http.
  auto given = ParseCommandLine(
      {"--http", "--port=0", "--state-dir", "/tmp/s", "--password", "pw", "--reply-delay-ms", "250", "--email=a@b"});
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_FALSE(given->options.useTLS);
  EXPECT_EQ(given->options.port, 0);
  EXPECT_EQ(given->options.stateDir, "/tmp/s");
  EXPECT_EQ(given->options.password, "pw");
  EXPECT_TRUE(given->passwordGiven);
  EXPECT_EQ(given->options.replyDelay, std::chrono::milliseconds(250));
  EXPECT_EQ(given->options.email, "a@b");

  // Without an explicit port, --http moves the default from 8443 to 8080.
  EXPECT_EQ(ParseCommandLine({"--http"})->options.port, 8080);

  // 65536 is one above the largest TCP port, and "80x" shows that a number must use up its whole
  // argument. --http takes no value, and an empty password or state folder is refused like a
  // missing one.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"}, {"--port"}, {"--http=1"},
      {"--password", ""},  {"--state-dir="}, {"--bogus"},       {"extra"},  {"--reply-delay-ms", "-5"},
  };
  for (const auto& args : bad) {
    EXPECT_FALSE(ParseCommandLine(args)) << args[0];
  }
}

}  // namespace
}  // namespace corvanta::devservice

// The service's own side of the web sign-in and the chat endpoint, driven by a raw HTTPS
// client so every cookie and token is under the test's control.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "chat_reply.h"
#include "common/json_reader.h"
#include "service_fixture.h"

namespace corvanta::devservice::testing {
namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kInvalidKeyBody = R"({"error":{"message":"invalid API key","type":"invalid_request_error"}})";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = StartService(state_.path());
    // A fatal failure in SetUp keeps the test body from running, so neither RawClient nor a test
    // dereferences a null service.
    ASSERT_NE(service_, nullptr);
    client_ = RawClient(*service_);
  }

  // Members are destroyed in reverse order: first the client, then the service, and last the
  // folder. The service therefore never outlives the state folder it was started with.
  TempStateDir state_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<httplib::SSLClient> client_;
};

// One sign-in attempt and the status it must get: 303 when it succeeds, 401 when the account data
// is wrong, 403 when the token does not fit the pre-session cookie. The e-mail and password go
// into the form body unencoded, so a value with "&", "+" or "%" would arrive changed.
struct LoginCase {
  const char* name;
  bool sendPendingCookie;
  const char* csrf;  // "<page>" for the token of the page, "<other>" for another visitor's
  const char* email;
  const char* password;
  int status;
};

TEST_F(ServiceTest, LoginChecksTheTokenAgainstItsCookieThenTheAccount) {
  const LoginCase cases[] = {
      {"right", true, "<page>", "demo@corvanta.test", "corvanta-demo", 303},
      {"e-mail in other case", true, "<page>", "Demo@Corvanta.TEST", "corvanta-demo", 303},
      {"wrong password", true, "<page>", "demo@corvanta.test", "corvanta-dem", 401},
      {"password in other case", true, "<page>", "demo@corvanta.test", "Corvanta-Demo", 401},
      {"wrong e-mail", true, "<page>", "other@corvanta.test", "corvanta-demo", 401},
      {"empty fields", true, "<page>", "", "", 401},
      {"no pre-session cookie", false, "<page>", "demo@corvanta.test", "corvanta-demo", 403},
      {"token of another visitor", true, "<other>", "demo@corvanta.test", "corvanta-demo", 403},
      {"made-up token", true, "abc", "demo@corvanta.test", "corvanta-demo", 403},
      {"no token", true, nullptr, "demo@corvanta.test", "corvanta-demo", 403},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = client_->Get("/login");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    // Neither request sends a cookie, so the two pages belong to two visitors. The "<other>" case
    // pairs the cookie of the first with the token of the second, both genuine, and must still get
    // 403.
    auto other = client_->Get("/login");
    ASSERT_TRUE(other);

    // A std::string must not be built from a null pointer, so "no token" becomes an empty string
    // here, and the null check further down leaves the field out of the body altogether.
    std::string csrf = c.csrf == nullptr ? "" : c.csrf;
    if (csrf == "<page>") csrf = FormToken(page->body);
    if (csrf == "<other>") csrf = FormToken(other->body);
    // An empty token would turn the cases that expect 303 or 401 into tests of a missing token, so
    // the page is checked before its token is relied on.
    ASSERT_FALSE(FormToken(page->body).empty());

    std::string body = std::string("email=") + c.email + "&password=" + c.password;
    if (c.csrf != nullptr) body += "&csrf=" + csrf;
    httplib::Headers headers;
    if (c.sendPendingCookie) headers.emplace("Cookie", SetCookie(page, "cv_pre"));
    auto login = client_->Post("/login", headers, body, kForm);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, c.status);
    if (c.status == 303) {
      EXPECT_EQ(login->get_header_value("Location"), "/account");
      EXPECT_FALSE(SetCookie(login, "cv_session").empty());
    } else {
      // A refused attempt must not hand out a session, whether the token or the account was at
      // fault.
      EXPECT_TRUE(SetCookie(login, "cv_session").empty());
    }
  }
}

TEST_F(ServiceTest, SignedInLoginPageCarriesAFreshSingleUseTokenForKeyIssuance) {
  const std::string session = SignIn(*client_);
  ASSERT_FALSE(session.empty());

  auto account = client_->Get("/account", {{"Cookie", session}});
  ASSERT_TRUE(account);
  EXPECT_EQ(account->status, 200);
  EXPECT_NE(account->body.find("demo@corvanta.test"), std::string::npos);
  // The client keeps no cookies, so this request is anonymous although the same client has just
  // signed in. It is redirected instead of getting an error page.
  auto anonymous = client_->Get("/account");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 303);

  auto page = client_->Get("/login", {{"Cookie", session}});
  ASSERT_TRUE(page);
  const std::string token = FormToken(page->body);
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(SetCookie(page, "cv_pre").empty()) << "a signed-in visitor needs no pre-session";

  // The token of a login page served without the session is not one of the session's.
  auto anonymousPage = client_->Get("/login");
  ASSERT_TRUE(anonymousPage);
  auto foreign = client_->Post("/apikeys", {{"Cookie", session}}, "csrf=" + FormToken(anonymousPage->body), kForm);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  // Without a session the answer is 401 even with a genuine token, while a session with a foreign
  // token got 403 above. This attempt must not use the token up, since the next request spends it.
  auto noSession = client_->Post("/apikeys", "csrf=" + token, kForm);
  ASSERT_TRUE(noSession);
  EXPECT_EQ(noSession->status, 401);

  auto issued = client_->Post("/apikeys", {{"Cookie", session}}, "csrf=" + token, kForm);
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->status, 200);
  const std::string key = PageKey(issued->body);
  EXPECT_TRUE(key.starts_with("sk-") && key.size() > 40) << key;
  // The page shows the key in plain text, so no cache may store it.
  EXPECT_EQ(issued->get_header_value("Cache-Control"), "no-store");

  // This is the same request that just succeeded; only the spent token makes it fail, and the
  // refusal page must not contain a key.
  auto replay = client_->Post("/apikeys", {{"Cookie", session}}, "csrf=" + token, kForm);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 403);
  EXPECT_EQ(PageKey(replay->body), "");

  // IssueKey signs in again and fetches a new token, so this also shows that one account can hold
  // several distinct keys.
  const std::string second = IssueKey(*client_);
  EXPECT_TRUE(second.starts_with("sk-"));
  EXPECT_NE(second, key);
}

TEST_F(ServiceTest, CompletionNeedsAnIssuedBearerKey) {
  const std::string key = IssueKey(*client_);
  ASSERT_FALSE(key.empty());
  const std::string body = R"({"model":"gpt-4","messages":[{"role":"user","content":"hi"}]})";

  // The variants break one thing at a time: no header, no key, an unknown key, a real key with one
  // character added, the wrong scheme, no scheme, and two spaces after the scheme. All must get
  // the same body, so the reply does not tell which check failed.
  const std::string headers[] = {"",  "Bearer ",       "Bearer sk-unknown", "Bearer " + key + "x", "Basic " + key,
                                 key, "Bearer  " + key};
  for (const std::string& auth : headers) {
    SCOPED_TRACE(auth);
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    auto res = client_->Post("/v1/chat/completions", h, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body, kInvalidKeyBody);
  }
  // The key is tried last, so the 401 answers above cannot be blamed on a key that never worked.
  auto ok = client_->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}}, body, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(ServiceTest, CompletionAnswersInTheChatCompletionShape) {
  const std::string key = IssueKey(*client_);
  // The quotes, the tag and the Chinese text have to pass through JSON decoding and encoding
  // unchanged. Of the three turns two are from the user, so the reply also names the first
  // message.
  const std::string body =
      R"({"model":"gpt-4","messages":[{"role":"user","content":"first <b>"},)"
      R"({"role":"assistant","content":"ok"},{"role":"user","content":"second \"quoted\" 你好"}]})";
  auto res = client_->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}}, body, "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto doc = ParseJSON(res->body, TrailingText::kError);
  ASSERT_TRUE(doc) << res->body;
  EXPECT_TRUE((*doc)["id"].get<std::string>().starts_with("chatcmpl-"));
  EXPECT_EQ((*doc)["object"], "chat.completion");
  EXPECT_TRUE((*doc)["created"].is_number_integer());
  EXPECT_EQ((*doc)["model"], "gpt-4");
  ASSERT_EQ((*doc)["choices"].size(), 1u);
  const auto& choice = (*doc)["choices"][0];
  EXPECT_EQ(choice["index"], 0);
  EXPECT_EQ(choice["finish_reason"], "stop");
  EXPECT_EQ(choice["message"]["role"], "assistant");
  EXPECT_EQ(choice["message"]["content"],
            "You said: «second \"quoted\" 你好». This conversation has 3 messages (2 from you, 1 from me). "
            "Your first message was «first <b>».");
  // Only the sum is fixed here; how the tokens are counted is left open.
  const auto& usage = (*doc)["usage"];
  EXPECT_EQ(usage["total_tokens"].get<int>(),
            usage["prompt_tokens"].get<int>() + usage["completion_tokens"].get<int>());
}

TEST_F(ServiceTest, CompletionRefusesBodiesThatAreNotAChatRequest) {
  const std::string key = IssueKey(*client_);
  // The key is valid for these requests, so a 400 can only come from the body. The last two hold a
  // complete chat request and fail for one reason each: streaming is asked for, or text follows
  // the JSON object.
  const char* bodies[] = {
      "",
      "not json",
      "[]",
      "null",
      "{}",
      R"({"messages":[{"role":"user","content":"hi"}]})",
      R"({"model":"gpt-4","messages":null})",
      R"({"model":"gpt-4","messages":[]})",
      R"({"model":"gpt-4","messages":{"role":"user","content":"hi"}})",
      R"({"model":"gpt-4","messages":["hi"]})",
      R"({"model":"gpt-4","messages":[{"role":"user"}]})",
      R"({"model":"gpt-4","messages":[{"role":"user","content":7}]})",
      R"({"model":"gpt-4","messages":[{"content":"hi"}]})",
      R"({"model":"gpt-4","messages":[{"role":"user","content":"hi"}],"stream":true})",
      R"({"model":"gpt-4","messages":[{"role":"user","content":"hi"}]} trailing)",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto res = client_->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Refusals must be JSON themselves, with the same error type as the answer to an invalid key
    // and a message that is not empty.
    auto doc = ParseJSON(res->body, TrailingText::kError);
    ASSERT_TRUE(doc) << res->body;
    EXPECT_EQ((*doc)["error"]["type"], "invalid_request_error");
    EXPECT_FALSE((*doc)["error"]["message"].get<std::string>().empty());
  }
}

TEST_F(ServiceTest, OversizedBodyIsRefusedBeforeItIsRead) {
  const std::string key = IssueKey(*client_);
  // One byte over the limit is the smallest body that must be refused.
  const std::string body(DevService::kMaxBodyBytes + 1, 'x');
  auto res = client_->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}}, body, "application/json");
  // The result is false when no response arrived, so this fails if the connection breaks before
  // the client can read the 413.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 413);
}

TEST_F(ServiceTest, ASecondInstanceCannotTakeTheSamePort) {
  TempStateDir other;
  ServiceOptions options;
  // The second instance gets a state folder of its own, so the port is the only thing the two
  // compete for.
  options.stateDir = other.path();
  options.port = service_->port();
  auto second = DevService::Start(options);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("cannot listen"), std::string::npos) << second.error().message();
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, just like
// an empty file, so the result alone does not prove that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ServiceStateTest, IssuedKeysSurviveARestartAndAreKeptOnlyAsDigests) {
  TempStateDir state;
  std::string key, caBefore;
  {
    // The block ends the first service, and its client before it, so that the later start on the
    // same folder is a real restart. Only the key and the CA text are carried over.
    auto service = StartService(state.path());
    ASSERT_NE(service, nullptr);
    auto client = RawClient(*service);
    key = IssueKey(*client);
    ASSERT_FALSE(key.empty());
    caBefore = ReadFile(service->caFile());
  }

  struct stat st {};
  ASSERT_EQ(::stat(state.path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the folder is for its owner only,
  // and so is the key file below.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string keysFile = state.path() + "/issued-keys";
  ASSERT_EQ(::stat(keysFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string stored = ReadFile(keysFile);
  EXPECT_EQ(stored.find(key), std::string::npos);
  // The key is searched for without its "sk-" prefix too, because a file that stored only the
  // remainder would pass the check above.
  EXPECT_EQ(stored.find(key.substr(3)), std::string::npos);

  auto service = StartService(state.path());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ReadFile(service->caFile()), caBefore) << "a restart must keep the CA the user trusts";
  auto client = RawClient(*service);
  auto res = client->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}},
                          R"({"model":"gpt-4","messages":[{"role":"user","content":"again"}]})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A key is good only with the service that issued it.
  TempStateDir elsewhere;
  // The first service is still running here, so the key is valid in one place and refused in the
  // other at the same moment.
  auto stranger = StartService(elsewhere.path());
  ASSERT_NE(stranger, nullptr);
  auto strangerClient = RawClient(*stranger);
  auto refused =
      strangerClient->Post("/v1/chat/completions", {{"Authorization", "Bearer " + key}},
                           R"({"model":"gpt-4","messages":[{"role":"user","content":"x"}]})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

}  // namespace
}  // namespace corvanta::devservice::testing

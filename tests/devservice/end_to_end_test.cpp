// The real client library against the stand-in over HTTPS, trusting only the stand-in's CA:
// sign-in with key issuance, then chat calls with that key.
#include <gtest/gtest.h>

#include <string>

#include "api/auth_client.h"
#include "api/chat_client.h"
#include "api/http_testing.h"
#include "service_fixture.h"
#include "support/scoped_env.h"

namespace corvanta::devservice::testing {
namespace {

// The service, its state directory and the environment setting are static and shared by the tests,
// which saves a start per test; no test depends on another having run.
class EndToEndTest : public ::testing::Test {
 protected:
  // The order matters: the service needs the directory's path, and SSL_CERT_FILE, where OpenSSL
  // looks for its default certificates, needs the running service's CA file. If the start fails,
  // the assertion returns before service_ is used and trust_ stays null.
  static void SetUpTestSuite() {
    state_ = new TempStateDir();
    service_ = StartService(state_->path()).release();
    ASSERT_NE(service_, nullptr);
    trust_ = new corvanta::testing::ScopedEnv("SSL_CERT_FILE", service_->caFile());
  }

  static void TearDownTestSuite() {
    // The client's pooled connections would hold the service's stop for its keep-alive time.
    api::CloseIdleConnectionsForTesting();
    // Undone in reverse, so the directory object outlives the service that was started on it.
    // Deleting a null pointer does nothing, which covers a failed start.
    delete trust_;
    delete service_;
    delete state_;
  }

  static api::ChatRequest Conversation(std::initializer_list<api::Message> messages) {
    return api::ChatRequest{.Model = "gpt-4", .Messages = messages, .Stream = false};
  }

  static inline TempStateDir* state_ = nullptr;
  static inline DevService* service_ = nullptr;
  static inline corvanta::testing::ScopedEnv* trust_ = nullptr;
};

TEST_F(EndToEndTest, SignInIssuesAKeyThatTheChatCallAccepts) {
  auto key = api::NewAuthClient(service_->baseURL())->LoginAndGetAPIKey("demo@corvanta.test", "corvanta-demo");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_TRUE(key->starts_with(std::string(api::kAPIKeyPrefix) + "-")) << *key;

  // Three messages go out, two of them from the user, and the expected reply states those counts
  // and quotes the first and last, so it shows that the whole history arrived. The markup and the
  // Chinese text must come back unchanged.
  auto reply = api::SendChatRequest(service_->baseURL(), *key,
                                    Conversation({{"user", "Hello there"},
                                                  {"assistant", "You said: «Hello there»."},
                                                  {"user", "What did I say first? <b>&</b> 你好"}}));
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->Choices.size(), 1u);
  EXPECT_EQ(reply->Choices[0].Message.Role, "assistant");
  EXPECT_EQ(reply->Choices[0].Message.Content,
            "You said: «What did I say first? <b>&</b> 你好». This conversation has 3 messages (2 from you, 1 from "
            "me). Your first message was «Hello there».");
  EXPECT_EQ(reply->Object, "chat.completion");
  EXPECT_EQ(reply->Model, "gpt-4");

  // Each attempt has its own cookie jar and gets a key of its own; both stay valid.
  auto again = api::NewAuthClient(service_->baseURL())->LoginAndGetAPIKey("demo@corvanta.test", "corvanta-demo");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(*again, *key);
  EXPECT_TRUE(api::SendChatRequest(service_->baseURL(), *key, Conversation({{"user", "still there?"}})));
}

TEST_F(EndToEndTest, WrongPasswordIsReportedAsSuch) {
  auto key = api::NewAuthClient(service_->baseURL())->LoginAndGetAPIKey("demo@corvanta.test", "not-the-password");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "登录失败: 邮箱或密码错误");
}

// The key has the usual prefix but is one the service does not know. The error text must carry
// both the status code and the JSON body.
TEST_F(EndToEndTest, UnknownKeyGetsTheUnauthorizedStatusError) {
  auto reply = api::SendChatRequest(service_->baseURL(), "sk-notissued", Conversation({{"user", "hi"}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(),
            R"(API请求失败 (状态码 401): {"error":{"message":"invalid API key","type":"invalid_request_error"}})");
}

}  // namespace
}  // namespace corvanta::devservice::testing

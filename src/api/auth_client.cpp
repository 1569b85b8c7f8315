/*
 * Signs in to a web service with e-mail and password and returns the API key it issues. Control
 * runs in a fixed order: fetch a CSRF token from the login page, post the credentials with it,
 * fetch a token again, then post for the key; the first step to fail ends the run. The steps share
 * one HTTP client with its cookie jar turned on, so cookies set by one response can go out with
 * the next request.
 */
#include "api/auth_client.h"

#include <openssl/crypto.h>

#include "api/http_client.h"

namespace corvanta::api {
namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// Wipes a request body that held the password once the request is done with it.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimised
  // away. The reference makes it wipe whatever storage the string holds at that moment.
  ~WipeOnExit() { OPENSSL_cleanse(s_.data(), s_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

std::string StatusMessage(std::string_view what, long status, std::string_view body) {
  std::string m(what);
  m += " (状态码 ";
  m += std::to_string(status);
  m += "): ";
  m += body;
  return m;
}

// The fields are views, encoded before this returns, so the caller's strings need to live only for
// the call.
HTTPRequest FormPost(std::string url, std::vector<FormField> fields) {
  HTTPRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", std::string(kFormContentType)});
  r.body = EncodeForm(std::move(fields));
  return r;
}

}  // namespace

AuthClient::AuthClient(std::string baseURL, std::unique_ptr<HTTPClient> http)
    : baseURL_(std::move(baseURL)), http_(std::move(http)) {}

// Defined here, where HTTPClient is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
AuthClient::~AuthClient() = default;

std::unique_ptr<AuthClient> NewAuthClient(std::string baseURL) {
  return std::make_unique<AuthClient>(std::move(baseURL),
                                      std::make_unique<HTTPClient>(HTTPClient::Options{.cookieJar = true}));
}

void AuthClient::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  http_->SetDeadline(deadline, "sign-in timed out");
}

Result<std::string> AuthClient::LoginAndGetAPIKey(std::string_view email, std::string_view password) {
  auto token = getCSRFToken();
  if (!token) return FailWrap("获取CSRF令牌失败", std::move(token.error()));
  if (auto s = login(email, password, *token); !s) return FailWrap("登录失败", std::move(s.error()));
  auto keyToken = getCSRFToken();
  if (!keyToken) return FailWrap("获取API密钥CSRF令牌失败", std::move(keyToken.error()));
  auto key = generateAPIKey(*keyToken);
  if (!key) return FailWrap("生成API密钥失败", std::move(key.error()));
  return key;
}

Result<std::string> AuthClient::getCSRFToken() {
  HTTPRequest request;
  request.method = "GET";
  request.url = baseURL_ + "/login";
  auto response = http_->Do(request);
  if (!response) return Fail(std::move(response.error()));
  // The status is not examined: a token in an error page is still a token.
  if (response->bodyError) return Fail(std::move(*response->bodyError));
  // Reached only with a body read to its end: a broken-off body fails above even if the token had
  // already arrived.
  auto token = FindCSRFToken(response->body);
  if (!token) return Fail("未找到CSRF令牌");
  return std::move(*token);
}

Status AuthClient::login(std::string_view email, std::string_view password, std::string_view csrf) {
  auto request = FormPost(baseURL_ + "/login", {{"email", email}, {"password", password}, {"csrf", csrf}});
  // Declared after request, so it is destroyed first, while the body's storage still exists, on
  // every return path.
  WipeOnExit wipe(request.body);
  // 200 and 303 count by their status alone: their bodies are not read.
  request.bodyFor = [](long status) { return BodyReading{.skip = status == 200 || status == 303, .enough = nullptr}; };
  auto response = http_->Do(request);
  if (!response) return Fail(std::move(response.error()));
  switch (response->status) {
    case 401:
      return Fail("邮箱或密码错误");
    case 200:
    case 303:
      return {};
    default:
      return Fail(StatusMessage("登录失败", response->status, response->body));  // what was read
  }
}

Result<std::string> AuthClient::generateAPIKey(std::string_view csrf) {
  auto request = FormPost(baseURL_ + "/apikeys", {{"csrf", csrf}});
  auto response = http_->Do(request);
  if (!response) return Fail(std::move(response.error()));
  // Checked before bodyError, so a refused request is reported by its status and whatever text
  // arrived, even if the body broke off.
  if (response->status != 200) {
    return Fail(StatusMessage("生成API密钥失败", response->status, response->body));
  }
  if (response->bodyError) return Fail(std::move(*response->bodyError));
  auto key = FindAPIKey(response->body);
  if (!key) return Fail("未找到API密钥");
  return std::move(*key);
}

}  // namespace corvanta::api

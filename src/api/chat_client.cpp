#include "api/chat_client.h"

#include <memory>

#include "api/first_json_value.h"
#include "api/http_client.h"

namespace corvanta::api {

Result<ChatResponse> SendChatRequest(std::string baseURL, std::string apiKey, ChatRequest request) {
  auto body = EncodeChatRequest(request);
  if (!body) return Fail(std::move(body.error()));
  // The messages are in the body now; they need not stay for the rest of the call.
  request = ChatRequest{};
  return PostChatRequest(std::move(baseURL), std::move(apiKey), std::move(*body));
}

Result<ChatResponse> PostChatRequest(std::string baseURL, std::string apiKey, std::string body) {
  HTTPRequest post;
  post.method = "POST";
  post.url = std::move(baseURL) + "/v1/chat/completions";  // as plain text: no slash is folded
  post.headers.push_back({"Content-Type", "application/json"});
  post.headers.push_back({"Authorization", "Bearer " + apiKey});
  post.body = std::move(body);
  // A 200 reply is one JSON value and whatever follows it is ignored: stop reading once the
  // value is complete, so a body that goes on (or stalls) after it cannot hold up the call.
  post.bodyFor = [](long status) {
    BodyReading reading;
    if (status == 200) {
      reading.enough = [watch = std::make_shared<FirstJSONValueWatch>()](std::string_view piece) {
        return watch->Feed(piece);
      };
    }
    return reading;
  };

  HTTPClient client(HTTPClient::Options{.cookieJar = false});
  auto response = client.Do(post);
  if (!response) return Fail(std::move(response.error()));

  if (response->status == 200) {
    auto decoded = DecodeChatResponse(response->body);
    // A value that was whole before the body broke off stands; otherwise the break is the cause.
    if (!decoded && response->bodyError) return Fail(std::move(*response->bodyError));
    return decoded;
  }
  std::string message = "API请求失败 (状态码 ";
  message += std::to_string(response->status);
  message += "): ";
  message += response->body;  // whatever was read, in full
  return Fail(std::move(message));
}

}  // namespace corvanta::api

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/chat_types.h"
#include "common/error.h"
#include "common/json_writer.h"

namespace corvanta::api {

// Posts the conversation to "<baseURL>/v1/chat/completions" with "Bearer <apiKey>" and
// decodes a 200 reply; any other status is "API请求失败 (状态码 %d): %s". Blocks the calling
// thread; safe to call from several threads at once.
[[nodiscard]] Result<ChatResponse> SendChatRequest(std::string baseURL, std::string apiKey, ChatRequest request);
// The same call with the request already encoded (EncodeChatRequest, EncodeChatBody).
[[nodiscard]] Result<ChatResponse> PostChatRequest(std::string baseURL, std::string apiKey, std::string body);

// The compact request body, byte for byte as it goes on the wire.
[[nodiscard]] Result<std::string> EncodeChatRequest(const ChatRequest& request);

// The same body written straight from any sequence of records with `Role` and `Content`
// (the stored messages of a conversation, say), so a caller that keeps its messages in
// another form need not copy them into a ChatRequest first.
template <class Messages>
[[nodiscard]] std::string EncodeChatBody(std::string_view model, const Messages& messages, bool stream = false) {
  // One pass into one buffer, reserved for the text plus a little for escapes; a text full of
  // escapes grows it once more. No generous slack: a body that is freed after every call and
  // sits at the top of the heap makes malloc hand that memory back to the system and fault it
  // in again on the next call.
  std::size_t size = 40 + model.size();
  for (const auto& m : messages) size += 26 + m.Role.size() + m.Content.size();
  std::string out;
  out.reserve(size + size / 8 + 64);
  out.append(R"({"model":)");
  AppendJSONString(out, model);
  out.append(R"(,"messages":)");
  if (std::empty(messages)) {
    out.append("null");
  } else {
    out.push_back('[');
    bool first = true;
    for (const auto& m : messages) {
      if (!first) out.push_back(',');
      first = false;
      out.append(R"({"role":)");
      AppendJSONString(out, m.Role);
      out.append(R"(,"content":)");
      AppendJSONString(out, m.Content);
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (stream) out.append(R"(,"stream":true)");
  out.push_back('}');
  return out;
}
// Decodes one JSON value from the start of a 200 reply body; what follows it is ignored.
[[nodiscard]] Result<ChatResponse> DecodeChatResponse(std::string_view body);

}  // namespace corvanta::api

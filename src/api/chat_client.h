#pragma once

#include <string>
#include <string_view>

#include "api/chat_types.h"
#include "common/error.h"

namespace corvanta::api {

// Posts the conversation to "<baseURL>/v1/chat/completions" with "Bearer <apiKey>" and
// decodes a 200 reply; any other status is "API请求失败 (状态码 %d): %s". Blocks the calling
// thread; safe to call from several threads at once.
[[nodiscard]] Result<ChatResponse> SendChatRequest(std::string baseURL, std::string apiKey, ChatRequest request);

// The compact request body, byte for byte as it goes on the wire.
[[nodiscard]] Result<std::string> EncodeChatRequest(const ChatRequest& request);
// Decodes one JSON value from the start of a 200 reply body; what follows it is ignored.
[[nodiscard]] Result<ChatResponse> DecodeChatResponse(std::string_view body);

}  // namespace corvanta::api

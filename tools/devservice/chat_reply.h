#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::devservice {

struct ChatTurn {
  std::string role;
  std::string content;
};

// What the completion endpoint answers for a request body (the bearer key already checked).
struct ChatAnswer {
  int status = 200;
  std::string json;
};

// The assistant's text for a conversation: quotes the last thing the user said and counts
// the turns, so a person (or a test) can see that the whole history arrived.
[[nodiscard]] std::string ReplyText(const std::vector<ChatTurn>& turns);

// Validates a chat-completion request body and builds the completion, or a 400 with an
// error object when the body is not the expected JSON.
[[nodiscard]] ChatAnswer AnswerChat(std::string_view body, std::int64_t created, std::string_view completionID);

// {"error":{"message":...,"type":...}}
[[nodiscard]] std::string ErrorJSON(std::string_view message, std::string_view type);

}  // namespace corvanta::devservice

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::api {

// One message of a chat-completion request or reply.
struct Message {
  std::string Role;
  std::string Content;
};

struct ChatRequest {
  std::string Model;
  std::vector<api::Message> Messages;
  bool Stream = false;  // "stream" goes on the wire only when true
};

struct Choice {
  std::int64_t Index = 0;
  api::Message Message;
};

struct ChatResponse {
  std::string ID;
  std::string Object;
  std::int64_t Created = 0;
  std::string Model;
  std::vector<Choice> Choices;
};

}  // namespace corvanta::api

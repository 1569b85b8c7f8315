/*
 * Turns a chat-completion request body into a status and a JSON text with no language model behind
 * it: the reply is computed from the conversation itself. AnswerChat has the body validated into
 * turns first and answers 400 at the first problem; otherwise it derives the reply, estimates
 * token counts from the byte lengths and writes the completion object. Nothing is kept between
 * calls, and the time and the completion id are passed in by the caller.
 */
#include "chat_reply.h"

#include <optional>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace corvanta::devservice {

namespace {

constexpr std::size_t kQuoteLimit = 200;  // code points quoted back before "…"

// Counts code points but cuts at a byte offset, so a multi-byte character is not split. A sequence
// length of 0 is taken as one byte, which keeps the loop moving on malformed text. A text of
// exactly 200 points comes back whole; with 201, the first 200 are followed by the ellipsis.
std::string Shorten(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t points = 0; pos < text.size(); ++points) {
    if (points == kQuoteLimit) return std::string(text.substr(0, pos)) + "…";
    const std::size_t len = ValidUTF8SequenceLength(text.substr(pos));
    pos += len == 0 ? 1 : len;
  }
  return std::string(text);
}

std::string Count(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// Four bytes to a token, rounded up: 0 bytes give 0, 4 give 1, 5 give 2.
std::int64_t TokenEstimate(std::string_view text) { return static_cast<std::int64_t>((text.size() + 3) / 4); }

struct BadRequest {
  std::string message;
};

// The turns of a request body, or why it is not one.
std::optional<BadRequest> ReadTurns(std::string_view body, std::vector<ChatTurn>& turns) {
  auto parsed = ParseJSON(body, TrailingText::kError);
  if (!parsed) return BadRequest{"the request body is not valid JSON: " + parsed.error().message()};
  const JSON& doc = *parsed;
  if (!doc.is_object()) return BadRequest{"the request body must be a JSON object"};
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    return BadRequest{"'model' must be a non-empty string"};
  }
  // A missing 'stream' is as good as false; null is not a boolean and is refused.
  if (auto stream = doc.find("stream"); stream != doc.end()) {
    if (!stream->is_boolean()) return BadRequest{"'stream' must be a boolean"};
    if (stream->get<bool>()) return BadRequest{"streaming is not supported by this service"};
  }
  auto messages = doc.find("messages");
  if (messages == doc.end() || !messages->is_array() || messages->empty()) {
    return BadRequest{"'messages' must be a non-empty array"};
  }
  // Turns are appended as they pass, so an error in messages[2] leaves two in the vector;
  // AnswerChat then returns without using them.
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const JSON& m = (*messages)[i];
    const std::string where = "'messages[" + std::to_string(i) + "]";
    if (!m.is_object()) return BadRequest{where + "' must be an object"};
    auto role = m.find("role");
    auto content = m.find("content");
    // Any string passes as a role. ReplyText counts a role such as "system" in the total only.
    if (role == m.end() || !role->is_string()) return BadRequest{where + ".role' must be a string"};
    if (content == m.end() || !content->is_string()) return BadRequest{where + ".content' must be a string"};
    turns.push_back(ChatTurn{role->get<std::string>(), content->get<std::string>()});
  }
  return std::nullopt;
}

}  // namespace

std::string ReplyText(const std::vector<ChatTurn>& turns) {
  std::size_t fromUser = 0, fromAssistant = 0;
  const ChatTurn* first = nullptr;
  const ChatTurn* last = nullptr;
  for (const ChatTurn& t : turns) {
    if (t.role == "user") {
      ++fromUser;
      if (first == nullptr) first = &t;
      last = &t;
    } else if (t.role == "assistant") {
      ++fromAssistant;
    }
  }
  std::string text = last != nullptr ? "You said: «" + Shorten(last->content) + "»." : "I have not heard from you yet.";
  // For system, user, assistant, user this reads "4 messages (2 from you, 1 from me)".
  text += " This conversation has " + Count(turns.size(), "message") + " (" + std::to_string(fromUser) + " from you, " +
          std::to_string(fromAssistant) + " from me).";
  // With a single user turn, first and last are the same turn, which is already quoted above.
  if (fromUser > 1) text += " Your first message was «" + Shorten(first->content) + "».";
  return text;
}

std::string ErrorJSON(std::string_view message, std::string_view type) {
  JSONWriter w;
  w.BeginObject();
  w.Key("error");
  w.BeginObject();
  w.Key("message");
  w.String(message);
  w.Key("type");
  w.String(type);
  w.EndObject();
  w.EndObject();
  return std::move(w).str();
}

ChatAnswer AnswerChat(std::string_view body, std::int64_t created, std::string_view completionID) {
  std::vector<ChatTurn> turns;
  if (auto bad = ReadTurns(body, turns)) return ChatAnswer{400, ErrorJSON(bad->message, "invalid_request_error")};

  const std::string reply = ReplyText(turns);
  std::int64_t promptTokens = 0;
  // Each turn costs 4 on top of its content: turns of 5 and 8 bytes give (4 + 2) + (4 + 2) = 12.
  for (const ChatTurn& t : turns) promptTokens += 4 + TokenEstimate(t.content);
  const std::int64_t completionTokens = TokenEstimate(reply);

  JSONWriter w;
  w.BeginObject();
  w.Key("id");
  w.String(completionID);
  w.Key("object");
  w.String("chat.completion");
  w.Key("created");
  w.Int(created);
  w.Key("model");
  // Fixed: the model named in the request is checked but not echoed.
  w.String("gpt-4");
  w.Key("choices");
  w.BeginArray();
  w.BeginObject();
  w.Key("index");
  w.Int(0);
  w.Key("message");
  w.BeginObject();
  w.Key("role");
  w.String("assistant");
  w.Key("content");
  w.String(reply);
  w.EndObject();
  w.Key("finish_reason");
  w.String("stop");
  w.EndObject();
  w.EndArray();
  w.Key("usage");
  w.BeginObject();
  w.Key("prompt_tokens");
  w.Int(promptTokens);
  w.Key("completion_tokens");
  w.Int(completionTokens);
  w.Key("total_tokens");
  w.Int(promptTokens + completionTokens);
  w.EndObject();
  w.EndObject();
  return ChatAnswer{200, std::move(w).str()};
}

}  // namespace corvanta::devservice

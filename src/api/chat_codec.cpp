#include <array>

#include "api/chat_client.h"
#include "common/json_decoder.h"
#include "common/json_writer.h"

namespace corvanta::api {

Result<std::string> EncodeChatRequest(const ChatRequest& request) {
  // One pass into one buffer, reserved for the text plus a little for escapes; a text full of
  // escapes grows it once more. No generous slack: a body that is freed after every call and
  // sits at the top of the heap makes malloc hand that memory back to the system and fault it
  // in again on the next call.
  std::size_t size = 40 + request.Model.size();
  for (const auto& m : request.Messages) size += 26 + m.Role.size() + m.Content.size();
  std::string out;
  out.reserve(size + size / 8 + 64);
  out.append(R"({"model":)");
  AppendJSONString(out, request.Model);
  out.append(R"(,"messages":)");
  if (request.Messages.empty()) {
    out.append("null");
  } else {
    out.push_back('[');
    bool first = true;
    for (const auto& m : request.Messages) {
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
  if (request.Stream) out.append(R"(,"stream":true)");
  out.push_back('}');
  return out;
}

namespace {

constexpr std::array<std::string_view, 5> kResponseKeys = {"id", "object", "created", "model", "choices"};
constexpr std::array<std::string_view, 2> kChoiceKeys = {"index", "message"};
constexpr std::array<std::string_view, 2> kMessageKeys = {"role", "content"};

// The reply's records for the shared decoding rule (common/json_decoder.h).
JSONRecord MessageRecord(Message& message) {
  return {kMessageKeys,
          [&message](std::size_t field) { return JSONSlot::String(field == 0 ? message.Role : message.Content); }};
}

JSONRecord ChoiceRecord(Choice& choice) {
  return {kChoiceKeys, [&choice](std::size_t field) {
            return field == 0 ? JSONSlot::Int64(choice.Index) : JSONSlot::Record(choice.Message, MessageRecord);
          }};
}

JSONRecord ResponseRecord(ChatResponse& response) {
  return {kResponseKeys, [&response](std::size_t field) {
            switch (field) {
              case 0:
                return JSONSlot::String(response.ID);
              case 1:
                return JSONSlot::String(response.Object);
              case 2:
                return JSONSlot::Int64(response.Created);
              case 3:
                return JSONSlot::String(response.Model);
              default:
                return JSONSlot::RecordList(response.Choices, ChoiceRecord);
            }
          }};
}

}  // namespace

Result<ChatResponse> DecodeChatResponse(std::string_view body) {
  ChatResponse response;
  if (auto decoded = DecodeJSON(body, TrailingText::kIgnore, ResponseRecord(response), "the reply"); !decoded) {
    return Fail(std::move(decoded.error()));
  }
  return response;
}

}  // namespace corvanta::api

/*
 * Translates between the chat structs and their JSON text. Encoding hands the request's parts to
 * the shared body writer. Decoding describes each struct as a record, a key list plus a function
 * from key position to destination, and the shared decoder writes through those slots straight
 * into the response.
 */
#include <array>

#include "api/chat_client.h"
#include "common/json_decoder.h"
#include "common/json_writer.h"

namespace corvanta::api {

Result<std::string> EncodeChatRequest(const ChatRequest& request) {
  // An empty message list is written as null: model "m" without streaming gives
  // {"model":"m","messages":null}.
  return EncodeChatBody(request.Model, request.Messages, request.Stream);
}

namespace {

// Positions matter: a key's index here is the field number the record functions below switch on,
// so reorder both together.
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
                // Field 4, "choices"; ChoiceRecord is applied to each element, and in turn hands
                // its message to MessageRecord.
                return JSONSlot::RecordList(response.Choices, ChoiceRecord);
            }
          }};
}

}  // namespace

Result<ChatResponse> DecodeChatResponse(std::string_view body) {
  ChatResponse response;
  // The record holds a reference to response, which therefore has to outlive this call.
  if (auto decoded = DecodeJSON(body, TrailingText::kIgnore, ResponseRecord(response), "the reply"); !decoded) {
    return Fail(std::move(decoded.error()));
  }
  return response;
}

}  // namespace corvanta::api

#include <array>
#include <optional>
#include <vector>

#include "api/chat_client.h"
#include "common/json_reader.h"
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

// Decodes a reply while the reader parses it. Members are applied in document order, so a
// key that occurs twice is decoded over its earlier value (objects merge, null changes
// nothing); keys match exactly, else ignoring case; unknown members are skipped at every level.
// The first member of a wrong type is remembered and fails the whole reply once parsing ends,
// so a syntax error anywhere still wins, as it would for a reader that checks the value first.
class ResponseDecoder final : public JSONSax {
 public:
  ResponseDecoder() { frames_.push_back({Context::kTop}); }

  ChatResponse& response() { return response_; }
  std::optional<Error>& typeError() { return typeError_; }

  bool null() override {
    const Slot slot = Current();
    if (slot.kind == Kind::kChoices) response_.Choices.clear();
    if (slot.kind == Kind::kChoiceElement) NextChoice();
    return true;  // every other field keeps its value
  }
  bool boolean(bool) override { return Scalar(JSON::value_t::boolean); }
  bool number_integer(number_integer_t v) override {
    const Slot slot = Current();
    if (slot.kind == Kind::kInt) {
      *slot.number = v;
      return true;
    }
    return Mismatch(slot, JSON(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    const Slot slot = Current();
    if (slot.kind == Kind::kInt) {
      if (auto s = ReadInt64(JSON(v), slot.key, *slot.number); !s) Remember(std::move(s.error()));
      return true;
    }
    return Mismatch(slot, JSON(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return Mismatch(Current(), JSON(v)); }
  bool string(string_t& v) override {
    const Slot slot = Current();
    if (slot.kind == Kind::kString) {
      *slot.text = std::move(v);
      return true;
    }
    return Mismatch(slot, JSON(JSON::value_t::string));
  }
  bool binary(binary_t&) override { return Scalar(JSON::value_t::binary); }

  bool start_object(std::size_t) override {
    const Slot slot = Current();
    switch (slot.kind) {
      case Kind::kTop:
        frames_.push_back({Context::kResponse});
        break;
      case Kind::kChoiceElement:
        frames_.push_back({Context::kChoice, NextChoice()});
        break;
      case Kind::kMessage:
        frames_.push_back({Context::kMessage, frames_.back().item});
        break;
      case Kind::kSkip:
        frames_.push_back({Context::kSkip});
        break;
      default:
        Mismatch(slot, JSON(JSON::value_t::object));
        frames_.push_back({Context::kSkip});
    }
    return true;
  }
  bool start_array(std::size_t) override {
    const Slot slot = Current();
    if (slot.kind == Kind::kChoices) {
      frames_.push_back({Context::kChoices});
    } else {
      if (slot.kind != Kind::kSkip) Mismatch(slot, JSON(JSON::value_t::array));
      frames_.push_back({Context::kSkip});
    }
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    switch (f.context) {
      case Context::kResponse:
        f.field = MatchFieldKey(k, kResponseKeys);
        break;
      case Context::kChoice:
        f.field = MatchFieldKey(k, kChoiceKeys);
        break;
      case Context::kMessage:
        f.field = MatchFieldKey(k, kMessageKeys);
        break;
      default:
        break;
    }
    return true;
  }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Context { kTop, kResponse, kChoices, kChoice, kMessage, kSkip };
  struct Frame {
    Context context;
    std::size_t item = 0;  // kChoice, kMessage: the choice; kChoices: elements read so far
    int field = -1;        // member whose value comes next
  };
  enum class Kind { kTop, kSkip, kString, kInt, kChoices, kChoiceElement, kMessage };
  struct Slot {
    Kind kind;
    std::string_view key;
    std::string* text = nullptr;
    std::int64_t* number = nullptr;
  };

  // Where the next value goes.
  Slot Current() {
    const Frame& f = frames_.back();
    switch (f.context) {
      case Context::kTop:
        return {Kind::kTop, {}};
      case Context::kSkip:
        return {Kind::kSkip, {}};
      case Context::kChoices:
        return {Kind::kChoiceElement, "choices"};
      case Context::kResponse:
        switch (f.field) {
          case 0:
            return {Kind::kString, "id", &response_.ID};
          case 1:
            return {Kind::kString, "object", &response_.Object};
          case 2:
            return {Kind::kInt, "created", nullptr, &response_.Created};
          case 3:
            return {Kind::kString, "model", &response_.Model};
          case 4:
            return {Kind::kChoices, "choices"};
          default:
            return {Kind::kSkip, {}};
        }
      case Context::kChoice:
        switch (f.field) {
          case 0:
            return {Kind::kInt, "index", nullptr, &response_.Choices[f.item].Index};
          case 1:
            return {Kind::kMessage, "message"};
          default:
            return {Kind::kSkip, {}};
        }
      case Context::kMessage:
        switch (f.field) {
          case 0:
            return {Kind::kString, "role", &response_.Choices[f.item].Message.Role};
          case 1:
            return {Kind::kString, "content", &response_.Choices[f.item].Message.Content};
          default:
            return {Kind::kSkip, {}};
        }
    }
    return {Kind::kSkip, {}};
  }

  // The next element of "choices": decoded over an earlier one at the same place, if any.
  std::size_t NextChoice() {
    const std::size_t i = frames_.back().item++;
    if (i >= response_.Choices.size()) response_.Choices.emplace_back();
    return i;
  }

  bool End() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.context == Context::kChoices) response_.Choices.resize(f.item);  // a shorter array wins
    return true;
  }

  bool Scalar(JSON::value_t type) {
    const Slot slot = Current();
    return Mismatch(slot, JSON(type));
  }

  bool Mismatch(const Slot& slot, const JSON& found) {
    switch (slot.kind) {
      case Kind::kSkip:
        break;
      case Kind::kChoiceElement:
        NextChoice();
        Remember(JSONTypeError("choices", "an array of objects", found));
        break;
      case Kind::kTop: {
        std::string m = "cannot read the reply: expected an object, found ";
        m += found.is_number_float() ? "a number"
                                     : std::string(found.is_array() ? "an " : "a ") + std::string(JSONTypeName(found));
        Remember(Error(std::move(m), ErrorDomain::kJSON));
        break;
      }
      case Kind::kString:
        Remember(JSONTypeError(slot.key, "a string", found));
        break;
      case Kind::kInt:
        Remember(JSONTypeError(slot.key, "an integer", found));
        break;
      case Kind::kChoices:
        Remember(JSONTypeError(slot.key, "an array", found));
        break;
      case Kind::kMessage:
        Remember(JSONTypeError(slot.key, "an object", found));
        break;
    }
    return true;
  }

  void Remember(Error e) {
    if (!typeError_) typeError_ = std::move(e);
  }

  std::vector<Frame> frames_;
  ChatResponse response_;
  std::optional<Error> typeError_;
};

}  // namespace

Result<ChatResponse> DecodeChatResponse(std::string_view body) {
  ResponseDecoder decoder;
  if (auto parsed = ParseJSONSax(body, TrailingText::kIgnore, decoder); !parsed) return Fail(std::move(parsed.error()));
  if (decoder.typeError()) return Fail(std::move(*decoder.typeError()));
  return std::move(decoder.response());
}

}  // namespace corvanta::api

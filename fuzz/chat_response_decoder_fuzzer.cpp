// The chat reply decoder reads untrusted bytes from the network while they stream in. Beyond
// not crashing, it must agree with a plain reading of the parsed document (where no member
// name repeats, so both readings see the same members), and what it decodes must survive being
// written as JSON and read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat_client.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace {

using corvanta::JSON;
using corvanta::api::ChatResponse;
using corvanta::api::Choice;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// Records whether any object holds two member names that the decoder would map to the same
// field (equal ignoring letter case). The decoder applies such members in document order while
// the document keeps only one of them, so the two readings may differ there by design.
class RepeatedKeyFinder final : public corvanta::JSONSax {
 public:
  bool repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    for (const auto& seen : keys_.back()) {
      if (corvanta::EqualFoldKey(seen, k)) repeated = true;
    }
    keys_.back().push_back(k);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::vector<std::string>> keys_;
};

constexpr std::string_view kResponseKeys[] = {"id", "object", "created", "model", "choices"};
constexpr std::string_view kChoiceKeys[] = {"index", "message"};
constexpr std::string_view kMessageKeys[] = {"role", "content"};

bool ReadMessage(const JSON& v, corvanta::api::Message& m) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, member] : v.items()) {
    const int f = corvanta::MatchFieldKey(k, kMessageKeys);
    std::string* field = f == 0 ? &m.Role : f == 1 ? &m.Content : nullptr;
    if (field != nullptr && !corvanta::ReadString(member, k, *field)) return false;
  }
  return true;
}

bool ReadChoice(const JSON& v, Choice& c) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, member] : v.items()) {
    switch (corvanta::MatchFieldKey(k, kChoiceKeys)) {
      case 0:
        if (!corvanta::ReadInt64(member, k, c.Index)) return false;
        break;
      case 1:
        if (!ReadMessage(member, c.Message)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// The reply rules applied to a whole document: object or null at the top, typed members,
// unknown members skipped at every level, null leaves a field as it is.
bool ReadResponse(const JSON& root, ChatResponse& r) {
  if (root.is_null()) return true;
  if (!root.is_object()) return false;
  for (const auto& [k, member] : root.items()) {
    switch (corvanta::MatchFieldKey(k, kResponseKeys)) {
      case 0:
        if (!corvanta::ReadString(member, k, r.ID)) return false;
        break;
      case 1:
        if (!corvanta::ReadString(member, k, r.Object)) return false;
        break;
      case 2:
        if (!corvanta::ReadInt64(member, k, r.Created)) return false;
        break;
      case 3:
        if (!corvanta::ReadString(member, k, r.Model)) return false;
        break;
      case 4:
        r.Choices.clear();
        if (member.is_null()) break;
        if (!member.is_array()) return false;
        for (const auto& element : member) {
          if (!ReadChoice(element, r.Choices.emplace_back())) return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

bool Same(const ChatResponse& a, const ChatResponse& b) {
  if (a.ID != b.ID || a.Object != b.Object || a.Created != b.Created || a.Model != b.Model ||
      a.Choices.size() != b.Choices.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Choices.size(); ++i) {
    const Choice& x = a.Choices[i];
    const Choice& y = b.Choices[i];
    if (x.Index != y.Index || x.Message.Role != y.Message.Role || x.Message.Content != y.Message.Content) return false;
  }
  return true;
}

std::string Write(const ChatResponse& r) {
  corvanta::JSONWriter w;
  w.BeginObject();
  w.Key("id");
  w.String(r.ID);
  w.Key("object");
  w.String(r.Object);
  w.Key("created");
  w.Int(r.Created);
  w.Key("model");
  w.String(r.Model);
  w.Key("choices");
  w.BeginArray();
  for (const Choice& c : r.Choices) {
    w.BeginObject();
    w.Key("index");
    w.Int(c.Index);
    w.Key("message");
    w.BeginObject();
    w.Key("role");
    w.String(c.Message.Role);
    w.Key("content");
    w.String(c.Message.Content);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::move(w).str();
}

bool AllValidUTF8(const ChatResponse& r) {
  if (!corvanta::IsValidUTF8(r.ID) || !corvanta::IsValidUTF8(r.Object) || !corvanta::IsValidUTF8(r.Model)) {
    return false;
  }
  for (const Choice& c : r.Choices) {
    if (!corvanta::IsValidUTF8(c.Message.Role) || !corvanta::IsValidUTF8(c.Message.Content)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = corvanta::api::DecodeChatResponse(body);

  if (decoded) {
    if (!AllValidUTF8(*decoded)) Finding("decoded text is not valid UTF-8");
    const auto again = corvanta::api::DecodeChatResponse(Write(*decoded));
    if (!again || !Same(*decoded, *again)) Finding("a decoded reply does not survive writing and reading");
  } else if (decoded.error().message().empty()) {
    Finding("a failed decode gives no message to show");
  }

  RepeatedKeyFinder finder;
  if (!corvanta::ParseJSONSax(body, corvanta::TrailingText::kIgnore, finder) || finder.repeated) return 0;
  const auto document = corvanta::ParseJSON(body, corvanta::TrailingText::kIgnore);
  if (!document) Finding("the event reader and the document reader disagree on the syntax");
  ChatResponse expected;
  const bool readable = ReadResponse(*document, expected);
  if (readable != decoded.has_value()) Finding("decoder and document reading disagree on success");
  if (readable && !Same(expected, *decoded)) Finding("decoder and document reading disagree on the fields");
  return 0;
}

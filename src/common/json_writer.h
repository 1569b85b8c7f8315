#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Appends `text` as a quoted JSON string. Escapes exactly: `"` and `\` get a backslash;
// \b \f \n \r \t by letter; every other control character, `<`, `>`, `&`, U+2028 and
// U+2029 as \u00xx (lower-case hex); each byte that is not part of valid UTF-8 as
// \ufffd. Everything else (`/`, U+007F, non-ASCII) is written raw.
void AppendJSONString(std::string& out, std::string_view text);
[[nodiscard]] std::string QuoteJSONString(std::string_view text);

// A streaming JSON writer, compact (empty indent) or indented with one member per line.
// Empty containers are written as {} and []. The caller keeps the nesting balanced.
class JSONWriter {
 public:
  explicit JSONWriter(std::string indent = {}) : indent_(std::move(indent)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view value);
  void Bool(bool value);
  void Int(std::int64_t value);
  void Null();
  // A value already written as JSON (a number's text, a nested document).
  void RawValue(std::string_view json);

  [[nodiscard]] const std::string& str() const& { return out_; }
  [[nodiscard]] std::string str() && { return std::move(out_); }
  void Reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void BeforeValue();
  void NewLine(std::size_t depth);
  void Close(char bracket);

  std::string indent_;
  std::string out_;
  std::vector<std::size_t> counts_;  // members written so far, per open container
  bool after_key_ = false;
};

}  // namespace corvanta

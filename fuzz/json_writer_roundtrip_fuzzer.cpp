// What the JSON writer writes must read back to the same values: every string survives a
// write and a read unchanged, except that bytes outside valid UTF-8 come back as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Split the input at NUL-free separators into strings; the first byte picks the layout.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\x1e') {
      parts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  const bool indented = !input.empty() && (static_cast<unsigned char>(input[0]) & 1) != 0;

  corvanta::JSONWriter writer(indented ? "  " : "");
  writer.BeginObject();
  writer.Key("values");
  writer.BeginArray();
  for (std::string_view p : parts) writer.String(p);
  writer.EndArray();
  writer.Key("keyed");
  writer.BeginObject();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    writer.Key(std::to_string(i) + ":" + std::string(parts[i]));
    writer.Int(static_cast<std::int64_t>(i) - 3);
  }
  writer.EndObject();
  writer.EndObject();
  const std::string& text = writer.str();

  // The output is valid UTF-8 with no raw control characters, '<', '>' or '&'.
  if (!corvanta::IsValidUTF8(text)) std::abort();
  for (unsigned char c : text) {
    if (c == '<' || c == '>' || c == '&' || (c < 0x20 && c != '\n')) std::abort();
  }

  const auto parsed = corvanta::ParseJSON(text, corvanta::TrailingText::kError);
  if (!parsed) std::abort();
  const auto& values = (*parsed)["values"];
  if (!values.is_array() || values.size() != parts.size()) std::abort();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (values[i].get<std::string>() != corvanta::ToValidUTF8(parts[i])) std::abort();
  }
  const auto& keyed = (*parsed)["keyed"];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string key = std::to_string(i) + ":" + corvanta::ToValidUTF8(parts[i]);
    if (!keyed.contains(key) || keyed[key].get<std::int64_t>() != static_cast<std::int64_t>(i) - 3) std::abort();
  }
  return 0;
}

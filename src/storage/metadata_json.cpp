/*
 * Turns session metadata into JSON text and back. Encoding walks the value tree recursively,
 * appending to one shared string; a false from any depth abandons the whole text, so half-written
 * output never reaches the caller of EncodeMetadata. Decoding parses the text and then rewrites
 * its numbers as doubles, so a stored 5 comes back as 5.0 and is encoded as 5 again.
 */
#include "storage/metadata_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/json_writer.h"

namespace corvanta::storage {
namespace {

// Shortest text that reads back as the same double: plain digits from 1e-6 up to 1e21,
// exponent form outside, with a negative exponent's leading zero dropped ("1e-7").
bool AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  const double magnitude = std::fabs(value);
  // Zero is kept out of the range test, as it would otherwise fall below 1e-6 and be written in
  // exponent form.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // std::to_chars writes at least two exponent digits: "1e-07" has n = 5, so the 7 moves over the
  // 0 and n becomes 4. Endings such as e-12, e-100 and e+21 each fail one of these tests and stay
  // as they are.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return true;
}

// On false, out still holds whatever was appended before the failure, so the caller must discard
// it.
bool AppendValue(std::string& out, const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::null:
      out.append("null");
      return true;
    case JSON::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return true;
    case JSON::value_t::number_integer:
      out.append(std::to_string(value.get<std::int64_t>()));
      return true;
    // Kept apart from the signed case because a value above the int64 maximum would not survive
    // that conversion.
    case JSON::value_t::number_unsigned:
      out.append(std::to_string(value.get<std::uint64_t>()));
      return true;
    case JSON::value_t::number_float:
      return AppendDouble(out, value.get<double>());
    case JSON::value_t::string:
      AppendJSONString(out, value.get_ref<const std::string&>());
      return true;
    case JSON::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const JSON& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!AppendValue(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case JSON::value_t::object: {
      std::vector<JSON::const_iterator> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
      // Sorting iterators copies no member. Keys compare as unsigned bytes, so "B" comes before
      // "a".
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out.push_back('{');
      bool first = true;
      for (const auto& it : members) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(out, it.key());
        out.push_back(':');
        if (!AppendValue(out, it.value())) return false;
      }
      out.push_back('}');
      return true;
    }
    default:
      return false;  // binary and discarded values have no JSON text
  }
}

// Numbers become doubles at every depth.
JSON Normalize(JSON&& value) {
  // Integers beyond 2^53 can be rounded here: 9007199254740993 becomes 9007199254740992.
  if (value.is_number()) return JSON(value.get<double>());
  if (value.is_structured()) {
    for (auto& item : value) item = Normalize(std::move(item));
  }
  return std::move(value);
}

}  // namespace

std::string EncodeMetadata(const std::optional<Metadata>& metadata) {
  if (!metadata) return "null";
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : *metadata) {  // std::map keeps the keys in byte order
    if (!first) out.push_back(',');
    first = false;
    AppendJSONString(out, key);
    out.push_back(':');
    if (!AppendValue(out, value)) return {};
  }
  out.push_back('}');
  return out;
}

std::optional<Metadata> DecodeMetadata(std::string_view text) {
  if (text == "{}") return Metadata{};  // what the workspace writes, read without the parser
  auto parsed = ParseJSON(text, TrailingText::kError);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Metadata map;
  for (auto& [key, value] : parsed->items()) map.insert_or_assign(key, Normalize(std::move(value)));
  return map;
}

}  // namespace corvanta::storage

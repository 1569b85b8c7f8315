/*
 * Parses JSON text from outside with the nlohmann library and turns its failures into Error
 * values. ParseJSONSax refuses a leading byte-order mark, repairs bad UTF-8 and lone surrogate
 * escapes, then runs the library's parser through a ForwardingSax, which hands events to the
 * caller's handler and keeps the first syntax error. ParseJSON is the same path with a handler
 * that builds a document. The ErrorText setting decides whether messages may quote the input. The
 * remaining functions match member names to field keys and read single typed values, with one
 * wording for type errors.
 */
#include "common/json_reader.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/utf8.h"

namespace corvanta {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
int EscapedUnit(std::string_view text, std::size_t i) {
  // The length is tested first, so the six characters read below exist; i may also lie at or past
  // the end, as when a high surrogate closes the text.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = HexValue(text[i + k]);
    if (h < 0) return -1;
    // D83D gives 55357. Four digits reach 65535 at most, so the sum cannot overflow or be confused
    // with -1.
    unit = unit * 16 + h;
  }
  return unit;
}

// Rewrites \u escapes of unpaired surrogates inside strings as \ufffd, so the reader
// accepts them the way it accepts invalid UTF-8 bytes.
std::string ReplaceLoneSurrogateEscapes(std::string_view text) {
  std::string out;
  // The output is as long as the input: a replacement is six characters for six. Line and column
  // numbers in later errors therefore stay right.
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Outside strings a backslash is a syntax error, which is copied through for the reader to
    // report.
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    // This quote really closes the string, since an escaped one is consumed together with its
    // backslash further down.
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash that ends the text has no partner to look at and is copied as it is.
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const int unit = EscapedUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = EscapedUnit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
      continue;
    }
    // A low surrogate that gets here has no partner, because a valid pair was consumed in one step
    // above.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
      continue;
    }
    out.append(text.substr(i, 2));  // any other escape: keep both characters together
    i += 2;
  }
  return out;
}

bool MayHoldSurrogateEscape(std::string_view text) {
  for (std::size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 2)) {
    if (i + 2 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
  }
  return false;
}

std::string ReaderMessage(const nlohmann::json::exception& e) {
  // Drop the library's "[json.exception.parse_error.101] " tag; keep its wording.
  std::string what = e.what();
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

// "parse error at line 3, column 7: " for a byte offset into `text`, as the reader counts.
std::string PositionText(std::string_view text, std::size_t offset) {
  // Clamped because the reader's count may go past the last character.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset : offset - lineStart - 1;
  return "parse error at line " + std::to_string(lines + 1) + ", column " + std::to_string(column) + ": ";
}

// The reader's message without the characters it quotes from the text: the "; last read: '…'"
// of a syntax error, the number of an overflow. The position and the reason stay.
std::string MessageWithoutInput(const nlohmann::json::exception& e, const std::string& token, std::string_view text,
                                std::size_t offset) {
  // The library's text for a number overflow holds the number but no position, so the message is
  // built here.
  if (e.id == 406) return PositionText(text, offset) + "number overflow";
  std::string message = ReaderMessage(e);
  static constexpr std::string_view kLastRead = "; last read: '";
  const std::size_t at = message.find(kLastRead);
  if (at == std::string::npos) return message;
  std::size_t end = message.size();
  // The token is compared exactly first, because it may itself contain text that looks like the
  // end of the quotation.
  const std::string quoted = std::string(kLastRead) + token + "'";
  if (message.compare(at, quoted.size(), quoted) == 0) {
    end = at + quoted.size();
  } else if (const std::size_t expected = message.rfind("'; expected ");
             expected != std::string::npos && expected > at) {
    // If the token does not match, the last "'; expected " marks the end, and the + 1 drops the
    // closing quote but keeps the expectation: "a; last read: 'x'; expected ']'" becomes "a;
    // expected ']'". If that is missing too, everything from the quotation on is removed.
    end = expected + 1;
  }
  message.erase(at, end - at);
  return message;
}

// The error for a byte-order mark at the start: the reader's error for any character that
// cannot begin a value, at the first column.
Error LeadingByteOrderMarkError(ErrorText errors) {
  std::string message = "parse error at line 1, column 1: syntax error while parsing value - invalid literal";
  // The mark is invisible when printed, so it is named by its code point.
  if (errors == ErrorText::kQuoteInput) message += "; last read: '<U+FEFF>'";
  return Error(std::move(message), ErrorDomain::kJSON, 101);
}

bool StartsWithByteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// The text the reader sees: invalid UTF-8 and lone surrogate escapes already replaced.
std::string_view ReaderInput(std::string_view text, std::string& cleaned) {
  // The result points into text or into cleaned, so both must outlive it. Input that needs no
  // repair is not copied.
  std::string_view input = text;
  if (!IsValidUTF8(input)) {
    cleaned = ToValidUTF8(input);
    input = cleaned;
  }
  if (MayHoldSurrogateEscape(input)) {
    // input may point into cleaned at this point; the new string is complete before the assignment
    // replaces the old one.
    cleaned = ReplaceLoneSurrogateEscapes(input);
    input = cleaned;
  }
  return input;
}

// Passes events on and keeps the first syntax error instead of throwing it.
class ForwardingSax final : public JSONSax {
 public:
  // The input given here must be the repaired text, since the reader's offsets count in that one.
  ForwardingSax(JSONSax& inner, std::string_view input, ErrorText errors)
      : inner_(inner), input_(input), errors_(errors) {}

  // The handler's answer goes back unchanged, so a handler that returns false stops the parse.
  bool null() override { return inner_.null(); }
  bool boolean(bool v) override { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) override { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return inner_.number_float(v, s); }
  bool string(string_t& v) override { return inner_.string(v); }
  bool binary(binary_t& v) override { return inner_.binary(v); }
  bool start_object(std::size_t n) override { return inner_.start_object(n); }
  bool key(string_t& v) override { return inner_.key(v); }
  bool end_object() override { return inner_.end_object(); }
  bool start_array(std::size_t n) override { return inner_.start_array(n); }
  bool end_array() override { return inner_.end_array(); }
  bool parse_error(std::size_t offset, const std::string& token, const nlohmann::detail::exception& ex) override {
    // The inner handler is not told about the error. Returning false ends the parse, and
    // ParseJSONSax picks the error up from here.
    if (!error_) {
      error_ =
          Error(errors_ == ErrorText::kQuoteInput ? ReaderMessage(ex) : MessageWithoutInput(ex, token, input_, offset),
                ErrorDomain::kJSON, ex.id);
    }
    return false;
  }

  std::optional<Error>& error() { return error_; }

 private:
  JSONSax& inner_;
  std::string_view input_;
  ErrorText errors_;
  std::optional<Error> error_;
};

// Builds the document from the events (the library's own builder, which cannot be a JSONSax).
class DocumentBuilder final : public JSONSax {
 public:
  // The builder writes into result by reference, so result has to outlive it.
  explicit DocumentBuilder(JSON& result) : dom_(result, /*allow_exceptions_=*/false) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool start_object(std::size_t n) override { return dom_.start_object(n); }
  bool key(string_t& v) override { return dom_.key(v); }
  bool end_object() override { return dom_.end_object(); }
  bool start_array(std::size_t n) override { return dom_.start_array(n); }
  bool end_array() override { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  nlohmann::detail::json_sax_dom_parser<JSON> dom_;
};

}  // namespace

Status ParseJSONSax(std::string_view text, TrailingText trailing, JSONSax& handler, ErrorText errors) {
  // The library skips a byte-order mark at the very start; text from outside may not begin with one.
  if (StartsWithByteOrderMark(text)) return Fail(LeadingByteOrderMarkError(errors));
  std::string cleaned;
  const std::string_view input = ReaderInput(text, cleaned);
  ForwardingSax sax(handler, input, errors);
  try {
    // In strict mode anything but whitespace after the value is a syntax error; otherwise parsing
    // stops once the first value is complete.
    JSON::sax_parse(input.begin(), input.end(), &sax, nlohmann::detail::input_format_t::json,
                    /*strict=*/trailing == TrailingText::kError);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors come through parse_error(), not here. This catches library exceptions thrown
    // on another way, for instance in a handler, where neither token nor offset is known.
    return Fail(Error(errors == ErrorText::kQuoteInput ? ReaderMessage(e) : MessageWithoutInput(e, {}, input, 0),
                      ErrorDomain::kJSON, e.id));
  }
  // The stored error, not sax_parse's return value, decides the outcome.
  if (sax.error()) return Fail(std::move(*sax.error()));
  return {};
}

Result<JSON> ParseJSON(std::string_view text, TrailingText trailing, ErrorText errors) {
  JSON result;
  DocumentBuilder builder(result);
  // On failure the half-built document is dropped and the caller gets just the error.
  if (auto parsed = ParseJSONSax(text, trailing, builder, errors); !parsed) return Fail(std::move(parsed.error()));
  return result;
}

bool EqualFoldKey(std::string_view a, std::string_view b) {
  // ASCII folding, plus the two non-ASCII letters that fold onto ASCII ones:
  // KELVIN SIGN (U+212A) onto k and LATIN SMALL LETTER LONG S (U+017F) onto s.
  std::size_t i = 0;
  std::size_t j = 0;
  // Returns the next folded character and moves k past its one to three bytes. The two positions
  // can drift apart: "sk" equals the long s followed by "K", ending at i = 2 and j = 3.
  const auto next = [](std::string_view s, std::size_t& k) -> int {
    const auto u = [&](std::size_t x) { return static_cast<unsigned char>(s[x]); };
    if (k + 3 <= s.size() && u(k) == 0xE2 && u(k + 1) == 0x84 && u(k + 2) == 0xAA) {
      k += 3;
      return 'k';
    }
    if (k + 2 <= s.size() && u(k) == 0xC5 && u(k + 1) == 0xBF) {
      k += 2;
      return 's';
    }
    const unsigned char c = u(k++);
    // Bytes from 0x80 up bypass tolower, whose result for them depends on the locale, so accented
    // letters match only byte for byte.
    return c < 0x80 ? std::tolower(c) : c + 0x100;  // keep other bytes apart from ASCII
  };
  while (i < a.size() && j < b.size()) {
    if (next(a, i) != next(b, j)) return false;
  }
  // Both must be used up, otherwise "ab" would match "abc".
  return i == a.size() && j == b.size();
}

// Two passes, so that an exact match wins even when it comes later: with keys "ID" and "id", the
// member "id" gives 1, while "Id" gives 0.
int MatchFieldKey(std::string_view member, std::span<const std::string_view> field_keys) {
  for (std::size_t k = 0; k < field_keys.size(); ++k) {
    if (field_keys[k] == member) return static_cast<int>(k);
  }
  for (std::size_t k = 0; k < field_keys.size(); ++k) {
    if (EqualFoldKey(field_keys[k], member)) return static_cast<int>(k);
  }
  return -1;
}

std::string_view JSONTypeName(const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::null:
      return "null";
    case JSON::value_t::object:
      return "object";
    case JSON::value_t::array:
      return "array";
    case JSON::value_t::string:
      return "string";
    case JSON::value_t::boolean:
      return "boolean";
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
      return "number";
    case JSON::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error JSONTypeError(std::string_view key, std::string_view expected, const JSON& found) {
  std::string message = "cannot read \"";
  message += key;
  message += "\": expected ";
  message += expected;
  message += ", found ";
  // A float gets its own words, since "expected an integer, found a number" would not tell what is
  // wrong with 1.5.
  if (found.is_number_float()) {
    message += "a number with a fraction or exponent";
  } else {
    message += found.is_object() || found.is_array() ? "an " : "a ";
    message += JSONTypeName(found);
  }
  return Error(std::move(message), ErrorDomain::kJSON);
}

// Like the two readers below, leaves the field untouched on null, which is a success, and on a
// type error.
Status ReadString(const JSON& value, std::string_view key, std::string& field) {
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail(JSONTypeError(key, "a string", value));
  field = value.get_ref<const std::string&>();
  return {};
}

Status ReadBool(const JSON& value, std::string_view key, bool& field) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return Fail(JSONTypeError(key, "a boolean", value));
  field = value.get<bool>();
  return {};
}

Status ReadInt64(const JSON& value, std::string_view key, std::int64_t& field) {
  if (value.is_null()) return {};
  // is_number_integer() is true for unsigned values as well, so they are excluded here and get the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    field = value.get<std::int64_t>();
    return {};
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
      field = static_cast<std::int64_t>(u);
      return {};
    }
    // This message quotes the number, so a caller that must keep input out of its errors needs its
    // own text, as RecordDecoder has.
    return Fail(
        Error("cannot read \"" + std::string(key) + "\": number " + value.dump() + " does not fit in a 64-bit integer",
              ErrorDomain::kJSON));
  }
  return Fail(JSONTypeError(key, "an integer", value));
}

}  // namespace corvanta

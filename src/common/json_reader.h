#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta {

// Objects keep their members in document order; a key that occurs twice keeps the later value.
using JSON = nlohmann::ordered_json;

enum class TrailingText {
  kError,   // anything but white space after the value is a syntax error
  kIgnore,  // the first value is taken and whatever follows is not looked at
};

// What a syntax error's message shows of the text it was reading.
enum class ErrorText {
  kQuoteInput,    // the reader's whole message, with the characters it read last
  kPositionOnly,  // where and why it failed, never a character of the text: for files that may hold secrets
};

// Parses one JSON value from the start of `text` (leading white space allowed; a byte-order
// mark is no white space and is refused like any other stray character). Bytes that are not
// valid UTF-8, and \u escapes of unpaired surrogates, read as U+FFFD. Errors carry
// ErrorDomain::kJSON and the reader's own wording.
[[nodiscard]] Result<JSON> ParseJSON(std::string_view text, TrailingText trailing,
                                     ErrorText errors = ErrorText::kQuoteInput);

// ParseJSON for readers that decode while parsing, without building a document: the same
// input rules and the same syntax errors, reported to `handler` as SAX events. A handler that
// returns false stops the parse; that is not an error here (the handler keeps its own).
using JSONSax = nlohmann::json_sax<JSON>;
[[nodiscard]] Status ParseJSONSax(std::string_view text, TrailingText trailing, JSONSax& handler,
                                  ErrorText errors = ErrorText::kQuoteInput);

// Index of the field whose key equals `member` exactly, else of the first field whose key
// equals it ignoring letter case; -1 when none does.
[[nodiscard]] int MatchFieldKey(std::string_view member, std::span<const std::string_view> field_keys);
[[nodiscard]] bool EqualFoldKey(std::string_view a, std::string_view b);

// Typed reads of one member's value. A JSON null leaves `field` unchanged; a value of another
// JSON type is an error naming `key` and both types.
[[nodiscard]] Status ReadString(const JSON& value, std::string_view key, std::string& field);
[[nodiscard]] Status ReadBool(const JSON& value, std::string_view key, bool& field);
// Integers only: a fraction or exponent, or a value outside int64, is an error.
[[nodiscard]] Status ReadInt64(const JSON& value, std::string_view key, std::int64_t& field);

// "string", "number", "object", ... as used in the error texts above.
[[nodiscard]] std::string_view JSONTypeName(const JSON& value);
[[nodiscard]] Error JSONTypeError(std::string_view key, std::string_view expected, const JSON& found);

}  // namespace corvanta

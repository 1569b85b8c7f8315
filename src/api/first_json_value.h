#pragma once

#include <cstddef>
#include <string_view>

namespace corvanta::api {

// Follows a body as it streams in and tells when the JSON value at its start is complete, so
// a reader that ignores whatever follows the value can stop reading there. It answers yes only
// when that is certain from the bytes seen: for a body that does not begin like a JSON value
// (a byte-order mark, an HTML page, a misspelt literal) it never does, and such a body is read
// to its end and left to the JSON reader to judge. Only structure is followed (strings,
// escapes, nesting), not validity: a value whose brackets close is complete even if it is not
// well-formed, since the reader's verdict on it no longer depends on what follows.
class FirstJSONValueWatch {
 public:
  // Feeds the next piece of the body; true once the first value has ended within what was fed.
  bool Feed(std::string_view piece);

 private:
  enum class State { kBefore, kContainer, kString, kLiteral, kNumber, kComplete, kUnsure };

  State state_ = State::kBefore;
  bool inString_ = false;  // inside a string of a container
  bool escaped_ = false;   // the previous byte inside a string was an unescaped backslash
  std::size_t depth_ = 0;
  std::string_view literal_;  // the literal being matched ("true", "false", "null")
  std::size_t matched_ = 0;   // bytes of it seen so far
};

}  // namespace corvanta::api

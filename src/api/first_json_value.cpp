/*
 * Scans a body byte by byte with a small state machine to find where its first JSON value ends.
 * State is kept between calls, so a value may be split anywhere, even inside an escape or a
 * literal.
 */
#include "api/first_json_value.h"

namespace corvanta::api {
namespace {

bool IsJSONWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A set of bytes, not the number grammar: "1-2e" counts as one number still running.
bool IsNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

}  // namespace

bool FirstJSONValueWatch::Feed(std::string_view piece) {
  for (const char c : piece) {
    switch (state_) {
      case State::kComplete:
        return true;
      case State::kUnsure:
        return false;
      case State::kBefore:
        if (IsJSONWhiteSpace(c)) break;
        if (c == '{' || c == '[') {
          state_ = State::kContainer;
          depth_ = 1;
        } else if (c == '"') {
          state_ = State::kString;
        } else if (c == 't' || c == 'f' || c == 'n') {
          state_ = State::kLiteral;
          literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
          // The first letter is already matched, so comparison resumes at the second.
          matched_ = 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          state_ = State::kNumber;
        } else {
          state_ = State::kUnsure;
        }
        break;
      case State::kString:
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          state_ = State::kComplete;
        }
        break;
      case State::kContainer:
        if (inString_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            inString_ = false;
          }
        } else if (c == '"') {
          inString_ = true;
        } else if (c == '{' || c == '[') {
          // Bracket kinds are not told apart, only counted: "[{}]" takes the depth through 1, 2,
          // 1, 0, and "[}" also completes.
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
          state_ = State::kComplete;
        }
        break;
      case State::kLiteral:
        if (c != literal_[matched_]) {
          state_ = State::kUnsure;
        } else if (++matched_ == literal_.size()) {
          state_ = State::kComplete;
        }
        break;
      case State::kNumber:
        // A number ends only at the first byte that cannot continue it.
        if (!IsNumberByte(c)) state_ = State::kComplete;
        break;
    }
  }
  // Catches a value that ends on the piece's last byte, when no further byte reaches the kComplete
  // case.
  return state_ == State::kComplete;
}

}  // namespace corvanta::api

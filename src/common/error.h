#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta {

// Where an error came from, so callers can inspect a cause without parsing its text.
enum class ErrorDomain {
  kNone,    // our own message
  kErrno,   // a system call; code() is the errno value
  kSQLite,  // code() is the extended SQLite result code
  kCurl,    // code() is the CURLcode
  kJSON,    // the JSON reader
  kCrypto,  // OpenSSL
  kNoRows,  // a query that had to return one row returned none
};

// An error value. When it wraps a cause, its message reads "context: cause" and the
// cause stays reachable through cause().
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorDomain domain = ErrorDomain::kNone, int code = 0);

  // "context: <cause message>", keeping `cause` inspectable.
  [[nodiscard]] static Error Wrap(std::string_view context, Error cause);
  // The same, itself with a domain and code (an SQLite error with the reason it has).
  [[nodiscard]] static Error Wrap(std::string_view context, Error cause, ErrorDomain domain, int code);
  // An error for a failed system call: the message is strerror(errnum).
  [[nodiscard]] static Error FromErrno(int errnum);
  // Same, with a prefix: "<what>: <strerror>".
  [[nodiscard]] static Error FromErrno(std::string_view what, int errnum);

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] ErrorDomain domain() const { return domain_; }
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

  // The innermost error of the chain (this one when nothing is wrapped).
  [[nodiscard]] const Error& root() const;
  // True when this error or any cause in its chain has the given domain and code.
  [[nodiscard]] bool Is(ErrorDomain domain, int code) const;
  [[nodiscard]] bool IsNotFound() const;  // errno ENOENT anywhere in the chain

 private:
  std::string message_;
  ErrorDomain domain_ = ErrorDomain::kNone;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
[[nodiscard]] inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::Wrap(context, std::move(cause)));
}

}  // namespace corvanta

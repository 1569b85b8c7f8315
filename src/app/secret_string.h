#pragma once

#include <string>
#include <string_view>

class QString;

namespace corvanta::app {

// A string whose bytes are wiped when it is cleared, moved from or destroyed, so a password
// does not linger in freed memory after the sign-in attempt.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(const QString& text);
  ~SecretString();
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  [[nodiscard]] std::string_view view() const { return value_; }
  void Clear();

 private:
  std::string value_;
};

}  // namespace corvanta::app

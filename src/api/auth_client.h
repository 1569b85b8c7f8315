#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvanta::api {

// Every issued API key starts with this prefix and a hyphen.
inline constexpr std::string_view kAPIKeyPrefix = "sk";

class HTTPClient;

// Drives the service's web sign-in for one attempt: token, login, token, key issuance.
// Its cookie jar lives in memory and dies with it.
class AuthClient {
 public:
  AuthClient(std::string baseURL, std::unique_ptr<HTTPClient> http);
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // The issued key, never empty; or the first failed step's error in its context.
  [[nodiscard]] Result<std::string> LoginAndGetAPIKey(std::string_view email, std::string_view password);

  // Ends the attempt by `deadline`: a request still running then fails with the reason
  // "sign-in timed out", wrapped in its step's context like any other HTTP client error.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);

  const std::string& baseURL() const { return baseURL_; }

 private:
  [[nodiscard]] Result<std::string> getCSRFToken();
  [[nodiscard]] Status login(std::string_view email, std::string_view password, std::string_view csrf);
  [[nodiscard]] Result<std::string> generateAPIKey(std::string_view csrf);

  std::string baseURL_;
  std::unique_ptr<HTTPClient> http_;
};

[[nodiscard]] std::unique_ptr<AuthClient> NewAuthClient(std::string baseURL);

// Exposed for tests: the form body ("name=value&..." in ascending name order) and the two
// page patterns.
struct FormField {
  std::string_view name;
  std::string_view value;
};
// Fields in ascending byte order of their names; ASCII letters, digits and "-_.~" as they are,
// a blank as "+", every other byte as "%XX" in upper-case hex.
[[nodiscard]] std::string EncodeForm(std::vector<FormField> fields);
// The leftmost `name="csrf"\s+value="..."` token, as written in the page.
[[nodiscard]] std::optional<std::string> FindCSRFToken(std::string_view page);
// The leftmost "<kAPIKeyPrefix>-" followed by ASCII letters and digits, taken as far as they go.
[[nodiscard]] std::optional<std::string> FindAPIKey(std::string_view page);

}  // namespace corvanta::api

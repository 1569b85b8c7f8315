#pragma once

#include <string>
#include <string_view>

namespace corvanta::devservice {

// The HTML the web sign-in serves. Every page carries at most one hidden "csrf" field,
// written name-first, and nothing in the templates looks like an issued key, so a client
// that takes the first token or key it finds gets the right one.

[[nodiscard]] std::string LoginPage(std::string_view csrf, std::string_view notice = {});
[[nodiscard]] std::string AccountPage(std::string_view email, std::string_view csrf);
[[nodiscard]] std::string NewKeyPage(std::string_view key);
[[nodiscard]] std::string MessagePage(std::string_view title, std::string_view message);

}  // namespace corvanta::devservice

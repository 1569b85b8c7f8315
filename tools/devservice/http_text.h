#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::devservice {

// Decodes an application/x-www-form-urlencoded body: "+" is a blank, "%XX" a byte. A field
// that occurs twice keeps its first value. None for a malformed escape.
[[nodiscard]] std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// The value of cookie `name` in one Cookie header ("a=1; b=2"), if present.
[[nodiscard]] std::optional<std::string> FindCookie(std::string_view header, std::string_view name);

// Text made safe to place in HTML element content and quoted attribute values.
[[nodiscard]] std::string EscapeHTML(std::string_view text);

}  // namespace corvanta::devservice

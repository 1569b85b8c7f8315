#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvanta {

// Lexical cleaning: repeated separators collapse, "." elements go, ".." removes the element
// before it (at the root it is dropped; in a relative path with nothing left to remove it
// stays), no trailing separator. An empty path cleans to ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace corvanta

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::devservice {

// `length` characters drawn uniformly from [A-Za-z0-9] with the OS random source. Used for
// keys, tokens and cookie values, so a failure of the source aborts instead of degrading.
[[nodiscard]] std::string RandomAlphanumeric(std::size_t length);

// Lower-case hexadecimal SHA-256 of `data`.
[[nodiscard]] std::string SHA256Hex(std::string_view data);

// Compares without an early exit on the first differing byte.
[[nodiscard]] bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace corvanta::devservice

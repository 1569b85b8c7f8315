#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta {

// Length (1-4) of the valid UTF-8 sequence at the start of `s`, or 0 when its first byte
// does not begin one (stray continuation byte, overlong form, surrogate, past U+10FFFF,
// cut short). An empty `s` gives 0.
[[nodiscard]] std::size_t ValidUTF8SequenceLength(std::string_view s);

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string ToValidUTF8(std::string_view s);
[[nodiscard]] bool IsValidUTF8(std::string_view s);

}  // namespace corvanta

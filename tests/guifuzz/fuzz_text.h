#pragma once

#include <string>

#include "fuzz_random.h"

namespace corvanta::guifuzz {

// Text as users type, paste and receive it: Latin, CJK, Arabic and Hebrew, emoji with
// modifiers and joiners, combining marks, markup that must stay literal, control and format
// characters, and now and then a long run. UTF-8.
[[nodiscard]] std::string RandomText(Random& random);

// The same, but also with the characters a keyboard never types and only a paste or an input
// method brings: NUL, lone control characters, many thousands of characters at once.
[[nodiscard]] std::string RandomPastedText(Random& random);

}  // namespace corvanta::guifuzz

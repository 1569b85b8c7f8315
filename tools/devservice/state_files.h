#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta::devservice {

// Creates `dir` and its missing parents with mode 0700; an existing folder keeps its mode.
[[nodiscard]] Status EnsurePrivateDir(const std::string& dir);

// Replaces `path` with `bytes` through a temporary file and a rename, so a crash never
// leaves a half-written key or certificate behind. The new file has exactly `mode`.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// The whole file; an error carrying errno (ENOENT when missing).
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace corvanta::devservice

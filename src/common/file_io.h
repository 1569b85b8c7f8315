#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta {

// Errors from these helpers are errno errors (ErrorDomain::kErrno) whose message names the
// failed step and the path, e.g. "open /a/b: No such file or directory", so IsNotFound()
// still recognises a missing file through any wrapping.

// The whole content of a file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Writes `bytes` to `path` in place: creates the file with `mode` (masked by the umask) when
// missing, otherwise rewrites it to exactly `bytes`, keeping its mode and inode. No temporary
// file, no rename. When the new content would not fit (full disk, file size limit) it fails
// before the old content is touched.
[[nodiscard]] Status WriteFileInPlace(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Creates `path` and every missing parent with `mode` (masked by the umask); folders that
// already exist keep their modes. Succeeds when `path` already is a folder.
Status MkdirAll(const std::string& path, mode_t mode = 0700);

// The folder part of a path: "a/b/c" -> "a/b", "/c" -> "/", "c" -> ".".
[[nodiscard]] std::string DirName(std::string_view path);

}  // namespace corvanta

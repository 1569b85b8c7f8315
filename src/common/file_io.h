#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta {

// Errors from these helpers are errno errors (ErrorDomain::kErrno) whose message names the
// failed step and the path, e.g. "open /a/b: No such file or directory", so IsNotFound()
// still recognises a missing file through any wrapping.

// "<step> <path>: <strerror(errnum)>", an errno error with `errnum` as its code.
[[nodiscard]] Error PathError(std::string_view step, std::string_view path, int errnum);
// "<step> <path>: <reason>", for a refusal that no errno value names.
[[nodiscard]] Error PathError(std::string_view step, std::string_view path, std::string_view reason);

// The whole content of a file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Writes `bytes` to `path` in place: creates the file with `mode` (masked by the umask) when
// missing, otherwise rewrites it to exactly `bytes`, keeping its mode and inode. No temporary
// file, no rename. When the new content would not fit (full disk, file size limit) it fails
// before the old content is touched.
[[nodiscard]] Status WriteFileInPlace(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Writes `bytes` to `path` through a temporary file in the same folder, synced and then
// renamed over `path`, so the target is either left as it was or holds all of `bytes`; the
// temporary file is removed on every failure. A new file gets mode 0600 (masked by the
// umask); a file that is replaced keeps its mode. For files the user saves somewhere of their
// choosing (an export); the configuration and key files are rewritten in place instead.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view bytes);

// Files of the user's own (the configuration, the key file) are opened without following a
// symbolic link in the last component of their path and without blocking, and used only when
// they are regular files owned by the process's user. Anything else fails at once, before a byte
// is read or written: "open <path>: Too many levels of symbolic links" for a link (even a
// dangling one), "open <path>: Is a directory", "open <path>: not a regular file" (a FIFO, a
// socket, a device), "open <path>: owned by another user".

// The most a file of the user's own may hold to be read whole: far more than any configuration
// or key file, and a bound on what a wrong file can make the process allocate.
inline constexpr std::size_t kMaxOwnFileSize = std::size_t{64} << 20;

// The whole content of a file of the user's own; one larger than kMaxOwnFileSize fails at once
// with "read <path>: File too large" (EFBIG).
[[nodiscard]] Result<std::string> ReadOwnFile(const std::string& path);

// WriteFileInPlace for a file of the user's own, which succeeds only once the data is on disk
// (fdatasync; a failing sync is "sync <path>: …").
[[nodiscard]] Status WriteOwnFileInPlace(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The check the two above apply to an open file: a regular file owned by the process's user, or
// the error they give.
[[nodiscard]] Status CheckOwnRegularFile(int fd, const std::string& path);

// Creates `path` and every missing parent with `mode` (masked by the umask); folders that
// already exist keep their modes. Succeeds when `path` already is a folder.
Status MkdirAll(const std::string& path, mode_t mode = 0700);

// The folder part of a path: "a/b/c" -> "a/b", "/c" -> "/", "c" -> ".".
[[nodiscard]] std::string DirName(std::string_view path);

}  // namespace corvanta

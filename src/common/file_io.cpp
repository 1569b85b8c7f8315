#include "common/file_io.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/path.h"

namespace corvanta {

Error PathError(std::string_view step, std::string_view path, int errnum) {
  std::string what(step);
  what += ' ';
  what += path;
  return Error::FromErrno(what, errnum);
}

Error PathError(std::string_view step, std::string_view path, std::string_view reason) {
  std::string message(step);
  message += ' ';
  message += path;
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes on every path out of a scope; a close error on a write is reported separately.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Closes now and returns close()'s errno, or 0.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Makes sure a file can hold `size` bytes before any of its content is overwritten, so a full
// disk (ENOSPC, EDQUOT) or the process's file size limit (EFBIG) fails the write up front
// instead of leaving the file cut short. Returns an errno value, or 0.
int ReserveRoom(int fd, std::size_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return EFBIG;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (static_cast<off_t>(size) <= st.st_size) return 0;  // overwriting room the file already has
  const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  // A file system that cannot reserve leaves it to the write to report a lack of room.
  return err == EINVAL || err == EOPNOTSUPP ? 0 : err;
}

}  // namespace

namespace {

// Reads what is left of an open file, failing once it would hold more than `limit` bytes.
Result<std::string> ReadRest(int fd, const std::string& path, std::size_t limit) {
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return Fail(PathError("read", path, EFBIG));
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(n) > limit) return Fail(PathError("read", path, EFBIG));
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// Rewrites an open file to exactly `bytes`: room reserved first, written, cut to size, and
// synced to disk when `sync` is set.
Status Rewrite(int fd, const std::string& path, std::string_view bytes, bool sync) {
  if (const int err = ReserveRoom(fd, bytes.size()); err != 0) return Fail(PathError("write", path, err));
  const off_t size = static_cast<off_t>(bytes.size());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::ftruncate(fd, size) != 0) return Fail(PathError("truncate", path, errno));
  if (sync && ::fdatasync(fd) != 0) return Fail(PathError("sync", path, errno));
  return {};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return ReadRest(fd.get(), path, std::string().max_size());
}

Status WriteFileInPlace(const std::string& path, std::string_view bytes, mode_t mode) {
  // Not O_TRUNC: the old content must survive a disk that has no room for the new one.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  if (auto written = Rewrite(fd.get(), path, bytes, /*sync=*/false); !written) return written;
  if (const int err = fd.Close(); err != 0) return Fail(PathError("close", path, err));
  return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = DirName(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (folder == "/" ? std::string() : folder) + "/." + name + ".XXXXXX";
  // mkstemp creates the file with mode 0600 and O_EXCL, so nothing else is overwritten.
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("create temporary file in", folder, errno));

  const auto fail = [&](std::string_view step, int err) -> Status {
    ::unlink(temp.c_str());
    return Fail(PathError(step, path, err));
  };
  // A file that is replaced keeps its mode.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail("chmod", errno);
  }
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (const int err = fd.Close(); err != 0) return fail("close", err);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename to", errno);
  // The rename itself lasts once the folder is synced; failing that, the file is complete
  // under one name or the other, so it is not reported.
  if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    (void)::fsync(dir.get());
  }
  return {};
}

Status CheckOwnRegularFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("open", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(PathError("open", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(PathError("open", path, "not a regular file"));
  if (st.st_uid != ::geteuid()) return Fail(PathError("open", path, "owned by another user"));
  return {};
}

Result<std::string> ReadOwnFile(const std::string& path) {
  // Non-blocking, so that a FIFO in the file's place is opened and then refused, not waited on.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  if (auto own = CheckOwnRegularFile(fd.get(), path); !own) return Fail(std::move(own.error()));
  return ReadRest(fd.get(), path, kMaxOwnFileSize);
}

Status WriteOwnFileInPlace(const std::string& path, std::string_view bytes, mode_t mode) {
  // Not O_TRUNC: the old content must survive a disk that has no room for the new one, and a
  // file refused below must be left as it was. A FIFO without a reader fails to open with
  // ENXIO (so does a socket): that too is a file that is not a regular one.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (errno == ENXIO) return Fail(PathError("open", path, "not a regular file"));
    return Fail(PathError("open", path, errno));
  }
  if (auto own = CheckOwnRegularFile(fd.get(), path); !own) return Fail(std::move(own.error()));
  // What was written counts only once it is on disk: a power cut after a reported success must
  // not leave an empty or half-written file behind.
  if (auto written = Rewrite(fd.get(), path, bytes, /*sync=*/true); !written) return written;
  if (const int err = fd.Close(); err != 0) return Fail(PathError("close", path, err));
  return {};
}

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(PathError("mkdir", path, ENOENT));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = MkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it in the meantime; that is as good as making it.
    if (IsFolder(path)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

}  // namespace corvanta

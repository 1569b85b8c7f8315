/*
 * Handles the state folder and the files in it through POSIX calls, turning failures into errors
 * that carry errno. Writing goes through a temporary file that takes the target's name only once
 * its contents are complete and synced; reading collects the file in chunks until end of file.
 */
#include "state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "secure_random.h"

namespace corvanta::devservice {

Status EnsurePrivateDir(const std::string& dir) {
  if (dir.empty()) return Fail("empty state folder path");
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash. For "/a/b" the prefixes are "/a" and then
    // "/a/b", the last one when find returns npos, which also ends the loop.
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno("create " + partial, errno));
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so only this check proves
  // that the path is a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(Error::FromErrno("stat " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(dir + " is not a folder");
  return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string temp = path + ".tmp-" + RandomAlphanumeric(8);
  // The temporary file sits beside the target so that the rename stays within one file system, and
  // O_EXCL refuses a name that already exists.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::FromErrno("create " + temp, errno));
  auto fail = [&](std::string what) {
    // Saved first because close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(Error::FromErrno(what, err));
  };
  // The umask may have taken bits away; the mode asked for is the mode wanted.
  if (::fchmod(fd, mode) != 0) return fail("chmod " + temp);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + temp);
    }
    // A write may take only part of the bytes; the next round continues after them.
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd) != 0) return fail("sync " + temp);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(Error::FromErrno("close " + temp, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(Error::FromErrno("rename " + temp, err));
  }
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("read " + path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(Error::FromErrno("read " + path, err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace corvanta::devservice

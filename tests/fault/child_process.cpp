/*
 * Runs a test body in a forked child and gathers what it reports and how it ended. The body gets
 * the write end of a pipe and sends lines through Report, while the parent reads until the pipe
 * closes and then reaps the child. The functions that limit file size, drop capabilities or mount
 * a small disk change the calling process itself, so called inside the body they leave the parent
 * as it was.
 */
#include "fault/child_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvanta::testing {
namespace {

// Reads to the end of the pipe before waiting, because a child blocked on a full pipe would never
// exit. With enough set, the signal is sent once, when the report so far satisfies it; reading
// then goes on, so output already in the pipe is kept.
ChildOutcome Collect(pid_t child, int readFd, const std::function<bool(const std::string&)>* enough, int signal) {
  ChildOutcome outcome;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<std::size_t>(n));
    if (enough != nullptr && !killed && (*enough)(outcome.report)) {
      ::kill(child, signal);
      killed = true;
    }
  }
  ::close(readFd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

ChildOutcome Run(const std::function<void(int)>& body, const std::function<bool(const std::string&)>* enough,
                 int signal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(fds[0]);
    // _exit skips the exit handlers and stdio buffers that the child inherited from the parent.
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; if it stayed open, the read loop would never see the
  // end of the pipe.
  return Collect(child, fds[0], enough, signal);
}

}  // namespace

std::string ChildOutcome::Describe() const {
  std::string s = exited ? "exit status " + std::to_string(status)
                         : signal != 0 ? "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                                       : "not started";
  return s + "; report:\n" + report;
}

ChildOutcome RunInChild(const std::function<void(int)>& body) { return Run(body, nullptr, 0); }

ChildOutcome RunInChildUntil(const std::function<void(int)>& body, const std::function<bool(const std::string&)>& enough,
                             int signal) {
  return Run(body, &enough, signal);
}

void Report(int fd, const std::string& line) {
  std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
void LimitFileSize(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

bool DropFileAccessOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // The sets are split into 32-bit words: CAP_FOWNER is 3, so it is bit 3 of word 0.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool MountSmallDisk(const std::string& dir, std::size_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Without private propagation the new mount could show up outside this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return ::mount("corvanta-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Returns true only once a write has failed with ENOSPC. The filler file stays, which keeps the
// disk full; the loop gives up after 2^20 blocks, or 4 GiB.
bool FillDisk(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, '\0');
  bool full = false;
  for (int i = 0; i < 1 << 20 && !full; ++i) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == ENOSPC) full = true;
    if (n < 0 && errno != ENOSPC && errno != EINTR) break;
  }
  // Whatever room is left is smaller than a block; take it byte by byte.
  while (full && ::write(fd, "", 1) == 1) {
  }
  ::close(fd);
  return full;
}

}  // namespace corvanta::testing

/*
 * Runs test code or whole programs in separate processes and gathers how they ended and what they
 * wrote. A forked child hands its text through a pipe that Run creates and Collect reads to its
 * end before reaping the child, so the caller gets a finished ChildOutcome. The helpers that limit
 * file size, drop capabilities or mount a disk change the calling process itself, and therefore
 * belong inside the child's body. SpawnedProgram instead starts an executable and leaves the test
 * running beside it; Drain gathers its standard error, and a successful Wait reaps it and gives up
 * the pid.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/wait_until.h"

namespace corvanta::testing {
namespace {

// Reads first and waits second: a child that fills the pipe would block in write and never end if
// the parent waited for it without reading.
ChildOutcome Collect(pid_t child, int readFd, const std::function<bool(const std::string&)>* enough, int signal) {
  ChildOutcome outcome;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<std::size_t>(n));
    // The predicate gets the whole report so far, not the latest chunk. After the kill it is not
    // asked again, but reading goes on to end of file so that text still in the pipe is kept.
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
  // Failure here or in fork gives the default outcome, which Describe words as "not started".
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(fds[0]);
    // The _exit that follows skips exit handlers and does not flush stdio buffers, so a body has
    // to write straight to the descriptor, as Report does.
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  // With the parent's copy of the write end closed, read returns 0 once the child's is gone; a
  // copy kept open here would hold Collect without end.
  return Collect(child, fds[0], enough, signal);
}

}  // namespace

std::string ChildOutcome::Describe() const {
  std::string s = exited        ? "exit status " + std::to_string(status)
                  : signal != 0 ? "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                                : "not started";
  return s + "; report:\n" + report;
}

ChildOutcome RunInChild(const std::function<void(int)>& body) { return Run(body, nullptr, 0); }

ChildOutcome RunInChildUntil(const std::function<void(int)>& body,
                             const std::function<bool(const std::string&)>& enough, int signal) {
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
    // Version 3 splits the sets into 32-bit words; CAP_DAC_OVERRIDE, number 1, is bit 1 of
    // data[0].
    data[cap / 32].effective &= ~(1u << (cap % 32));
    // Also taken out of the permitted set, or the process could switch it back on.
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool MountSmallDisk(const std::string& dir, std::size_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Has to precede the tmpfs mount: where / is shared, the new mount would otherwise spread to the
  // outside namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return ::mount("corvanta-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool FillDisk(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, '\0');
  bool full = false;
  // Gives up after 2^20 blocks of 4096 bytes, 4 GiB, so with more room than that the result is
  // false.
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

SpawnedProgram::SpawnedProgram(const std::string& path, const std::vector<std::string>& environment,
                               const std::vector<std::string>& args) {
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &stops);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string program = path;
  std::vector<std::string> arguments = args;
  std::vector<char*> argv = {program.data()};
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  errFd_ = fds[0];
}

SpawnedProgram::~SpawnedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) ::close(errFd_);
}

void SpawnedProgram::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void SpawnedProgram::Drain(int timeoutMs) {
  pollfd p{errFd_, POLLIN, 0};
  // Only the first poll waits; after a read the timeout is 0, which takes what is already there.
  // End of file sets errFd_ to -1, the sign Wait looks for.
  while (errFd_ >= 0 && ::poll(&p, 1, timeoutMs) > 0) {
    char buf[4096];
    const ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(errFd_);
      errFd_ = -1;
      return;
    }
    err_.append(buf, static_cast<std::size_t>(n));
    timeoutMs = 0;
  }
}

std::optional<ChildOutcome> SpawnedProgram::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const bool ended = WaitUntil(
      [&] {
        // Emptying the pipe between checks keeps a talkative program from blocking on it and never
        // ending.
        Drain(20);
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      limit);
  if (!ended) return std::nullopt;
  // The pid is reaped and may be reused, so Signal and the destructor must not use it any more.
  pid_ = -1;
  // What it wrote just before it ended.
  while (errFd_ >= 0) Drain(1000);
  ChildOutcome outcome;
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.report = err_;
  return outcome;
}

std::vector<std::string> ProgramEnvironment(const std::string& home, const std::vector<std::string>& extra) {
  const std::string runtime = home + "/run";
  ::mkdir(runtime.c_str(), 0700);
  std::vector<std::string> env = {"HOME=" + home, "USER=tester", "QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8",
                                  "XDG_RUNTIME_DIR=" + runtime};
  for (const char* name : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // Unset variables are left out rather than passed empty, since an empty TZ, for one, means
    // UTC.
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> ProgramLines(const std::string& stderrText) {
  static const std::string kOffscreenNotice = "This plugin does not support propagateSizeHints()";
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A last line without a newline still counts, a newline at the very end adds no empty line, and
  // blank lines in between are kept.
  while (start < stderrText.size()) {
    const std::size_t nl = stderrText.find('\n', start);
    std::string line = stderrText.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line != kOffscreenNotice) lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace corvanta::testing

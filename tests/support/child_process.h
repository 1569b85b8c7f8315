#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::testing {

// How a child process ended and what it wrote to its report pipe.
struct ChildOutcome {
  bool exited = false;  // ended through exit() with `status`
  int status = -1;
  int signal = 0;  // killed by this signal
  std::string report;

  [[nodiscard]] bool CleanExit() const { return exited && status == 0; }
  [[nodiscard]] std::string Describe() const;
};

// A forked child runs `body` with the write end of a pipe, then _exit(0)s; the parent collects
// everything written until the child ends. Nothing in the child touches GoogleTest.
ChildOutcome RunInChild(const std::function<void(int reportFd)>& body);

// A forked child that keeps running `body` until the parent kills it. `OnReport` sees each
// chunk the child writes; once it returns true the child is killed with `signal`.
ChildOutcome RunInChildUntil(const std::function<void(int reportFd)>& body,
                             const std::function<bool(const std::string& reportSoFar)>& enough, int signal);

// Writes a line to the report pipe (all of it, retrying short writes).
void Report(int fd, const std::string& line);

// In a child: files may grow to at most `bytes`; a write past that fails with EFBIG instead of
// raising SIGXFSZ, as it does on a full disk with ENOSPC.
void LimitFileSize(std::uint64_t bytes);

// In a child: gives up the capabilities that let root ignore file modes, so a folder or file
// without write permission refuses writes as it would for an ordinary user. Harmless when not
// root. Returns false when the kernel refused.
bool DropFileAccessOverrides();

}  // namespace corvanta::testing

namespace corvanta::testing {

// In a child: mounts a private tmpfs of `bytes` over `dir` (in a mount namespace of the child's
// own, so nothing outside sees it). False where the machine does not allow it.
bool MountSmallDisk(const std::string& dir, std::size_t bytes);

// Fills the file system holding `dir` with a filler file until it reports ENOSPC. False when it
// never did.
bool FillDisk(const std::string& dir);

}  // namespace corvanta::testing

namespace corvanta::testing {

// A program run with an environment of its own and `args` after its name, started as a desktop
// launcher starts it (the stop signals at their default dispositions and unblocked, whatever the
// test process inherited); standard input and output are /dev/null and standard error is
// collected (in ChildOutcome::report).
class SpawnedProgram {
 public:
  SpawnedProgram(const std::string& path, const std::vector<std::string>& environment,
                 const std::vector<std::string>& args = {});
  ~SpawnedProgram();  // kills the program if it still runs
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // What it has written to standard error so far.
  [[nodiscard]] const std::string& stderrText() {
    Drain(0);
    return err_;
  }
  void Signal(int signal);
  // How it ended, once it has; nothing when it still runs after `limit` (a hang bound).
  std::optional<ChildOutcome> Wait(std::chrono::milliseconds limit);

 private:
  void Drain(int timeoutMs);

  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string err_;
};

// The environment for a program under test: HOME and USER (the vault's identity), the offscreen
// platform, a runtime folder under HOME, and this process's PATH, TZ and sanitizer options.
std::vector<std::string> ProgramEnvironment(const std::string& home, const std::vector<std::string>& extra = {});

// The lines of a program's standard error that the program wrote: the offscreen platform's
// notice about size hints, which it prints for any window with size constraints, is left out.
std::vector<std::string> ProgramLines(const std::string& stderrText);

}  // namespace corvanta::testing

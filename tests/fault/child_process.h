#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace corvanta::testing {

// How a child process ended and what it wrote to its report pipe.
struct ChildOutcome {
  bool exited = false;  // ended through exit() with `status`
  int status = -1;
  int signal = 0;       // killed by this signal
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

#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvanta::testing {

// A folder in memory (/dev/shm) where the machine has one, else the system's temporary folder
// ($TMPDIR or /tmp): for databases whose flushes to disk would drown what a test or a benchmark
// is about. Header only, so the benchmarks can use it without GoogleTest.
inline std::string MemoryBackedBase() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

}  // namespace corvanta::testing

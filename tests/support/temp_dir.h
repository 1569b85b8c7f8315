#pragma once

#include <string>

namespace corvanta::testing {

// A fresh folder under `base` (the system's temporary folder unless given), removed with
// everything in it at the end, folders a test made read-only included.
class TempDir {
 public:
  explicit TempDir(const std::string& base = DefaultBase());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  static std::string DefaultBase();
  // A memory-backed folder where there is one (MemoryBackedBase, memory_folder.h): commits
  // there do not wait for a disk.
  static std::string MemoryBase();

 private:
  std::string path_;
};

}  // namespace corvanta::testing

#pragma once

#include <string>

namespace corvanta::testing {

// A fresh temporary folder that stands in for HOME while the object lives: HOME, USER and
// USERNAME are set for the test and restored afterwards, and the folder is removed.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // "<home>/Library/Application Support/Corvanta".
  std::string dataDir() const;

 private:
  std::string path_;
  std::string oldHome_, oldUser_, oldUsername_;
  bool hadHome_ = false, hadUser_ = false, hadUsername_ = false;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
// Writes a whole file (mode 0600), failing the current test when it cannot.
void WriteFileOrFail(const std::string& path, const std::string& bytes);

}  // namespace corvanta::testing

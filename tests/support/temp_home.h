#pragma once

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvanta::testing {

// A fresh temporary folder that stands in for HOME while the object lives: HOME, USER and
// USERNAME are set for the test and restored afterwards, and the folder is removed.
// XDG_CACHE_HOME is unset, so the search index goes to <home>/.cache like everything else.
class TempHome {
 public:
  TempHome() = default;
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  // "<home>/Library/Application Support/Corvanta".
  [[nodiscard]] std::string dataDir() const;

 private:
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path()};
  ScopedEnv user_{"USER", "tester"};
  ScopedEnv username_{"USERNAME", std::nullopt};
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
// Writes a whole file (mode 0600), failing the current test when it cannot.
void WriteFileOrFail(const std::string& path, const std::string& bytes);

}  // namespace corvanta::testing

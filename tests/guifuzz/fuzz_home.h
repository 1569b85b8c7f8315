#pragma once

#include <string>

#include "common/error.h"

namespace corvanta::guifuzz {

// The run's own world on disk: a fresh folder that is HOME and holds the XDG folders
// (configuration, data, cache, state, runtime) and the temporary folder, so that the program,
// Qt and the stand-in service read and write nothing outside it. The environment points into
// it from Create() on; D-Bus and desktop settings of a session the fuzzer may be started from
// are cut off.
class FuzzHome {
 public:
  // A new folder "corvanta-guifuzz-XXXXXX" in `parent`.
  [[nodiscard]] static Result<FuzzHome> Create(const std::string& parent);

  [[nodiscard]] const std::string& path() const { return path_; }
  // Removes the folder and everything in it.
  void Remove() const;

 private:
  explicit FuzzHome(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace corvanta::guifuzz

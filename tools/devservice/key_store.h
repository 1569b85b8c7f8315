#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/error.h"

namespace corvanta::devservice {

// The API keys the service has issued, kept as SHA-256 digests only, one hex digest per
// line in a 0600 file, so a copy of the state folder does not hand out working keys.
// Thread-safe.
class IssuedKeyStore {
 public:
  // The oldest keys are forgotten beyond this many, which bounds memory and the file.
  static constexpr std::size_t kMaxKeys = 1000;

  // Loads the file at `path`; a missing file is an empty store. Lines that are not a
  // digest are skipped.
  [[nodiscard]] static Result<std::unique_ptr<IssuedKeyStore>> Open(std::string path);

  // A new key "<prefix>-<48 alphanumerics>", recorded on disk before it is returned.
  [[nodiscard]] Result<std::string> Issue();
  [[nodiscard]] bool Contains(std::string_view key) const;

 private:
  explicit IssuedKeyStore(std::string path) : path_(std::move(path)) {}
  void Remember(std::string digest);

  std::string path_;
  mutable std::mutex mu_;
  std::deque<std::string> order_;  // oldest first
  std::unordered_set<std::string> digests_;
};

}  // namespace corvanta::devservice

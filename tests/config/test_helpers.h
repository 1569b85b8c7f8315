#pragma once

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "config/config.h"

namespace corvanta::config {

// Readable failure output for whole-record comparisons (test keys only).
inline void PrintTo(const Config& c, std::ostream* os) {
  auto file = MarshalConfig(c);
  *os << "Config{key=\"" << c.APIKey << "\" proxy password=\""
      << (c.ProxySettings ? c.ProxySettings->Password : std::string("-")) << "\" file=" << (file ? *file : "?") << "}";
}

}  // namespace corvanta::config

namespace corvanta::testing {

// Sets a known file-creation mask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Permission bits of a path (following links), or -1 when it cannot be looked up.
inline int ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace corvanta::testing

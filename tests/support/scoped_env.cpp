/*
 * An empty optional stands for an unset variable, both when setting and when restoring.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace corvanta::testing {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before Set(), as changing the environment may invalidate getenv's pointer.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Set(value);
}

ScopedEnv::~ScopedEnv() { Set(old_); }

}  // namespace corvanta::testing

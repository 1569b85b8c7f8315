#pragma once

#include <optional>
#include <string>

namespace corvanta::testing {

// Sets an environment variable to `value`, or unsets it for std::nullopt. For changes inside a
// scope that a ScopedEnv (or a TempHome, for HOME, USER and USERNAME) puts back afterwards.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// One environment variable changed for the life of the object, set to a value or unset, and
// put back as it was (set or unset) at the end. Set() changes it again within the same scope,
// for tables of cases.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::optional<std::string>& value) const { SetEnv(name_, value); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace corvanta::testing

#include "fuzz_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvanta::guifuzz {

Result<FuzzHome> FuzzHome::Create(const std::string& parent) {
  std::string pattern = parent + "/corvanta-guifuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(Error::FromErrno("create a home folder in " + parent, errno));
  // Canonical, so that paths the program and Qt derive from HOME compare as written.
  char resolved[PATH_MAX];
  if (::realpath(pattern.c_str(), resolved) == nullptr) return Fail(Error::FromErrno("resolve " + pattern, errno));
  const std::string home = resolved;

  const std::pair<const char*, const char*> folders[] = {
      {"XDG_CONFIG_HOME", "/.config"},     {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"},
      {"XDG_STATE_HOME", "/.local/state"}, {"XDG_RUNTIME_DIR", "/runtime"},    {"TMPDIR", "/tmp"},
  };
  for (const auto& [variable, folder] : folders) {
    std::error_code ec;
    std::filesystem::create_directories(home + folder, ec);
    if (ec) return Fail("create " + home + folder + ": " + ec.message());
    ::chmod((home + folder).c_str(), 0700);
    ::setenv(variable, (home + folder).c_str(), 1);
  }
  ::setenv("HOME", home.c_str(), 1);
  // The vault's identity: the same whoever starts the run.
  ::setenv("USER", "guifuzz", 1);
  ::unsetenv("USERNAME");
  // Nothing of a desktop session the run may be started from: no session bus (portals,
  // accessibility, notifications), no desktop's Qt theme or settings.
  for (const char* variable :
       {"DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
        "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
    ::unsetenv(variable);
  }
  return FuzzHome(home);
}

void FuzzHome::Remove() const {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvanta::guifuzz

#pragma once

#include <functional>

#include "config/config.h"

namespace corvanta::app {

class MainWindow;

// Points where a driver (a test or a benchmark) can act on the running program.
struct RunHooks {
  // Right after the configuration is loaded, before the store is opened.
  std::function<void()> configLoaded;
  // Right after the main window is shown, before the event loop starts.
  std::function<void(MainWindow&)> windowShown;
};

// LoadConfig (with `vaultKey`, see config::LoadConfig), or, when it fails, one log line and
// the defaults.
[[nodiscard]] config::Config LoadConfigOrDefaults(config::PendingVaultKey vaultKey = {});

// The whole program: identity, application object, configuration, store, main window, event
// loop. Returns the exit status: 1 when the store cannot be opened, 0 once the window is
// closed. The application object, the window, the Config and the store are deliberately never
// destroyed: workers still running may post to them, so the caller must end the process at once
// (std::quick_exit) with the returned status. Call once per process.
[[nodiscard]] int RunApplication(const char* argv0, const RunHooks& hooks = {});

}  // namespace corvanta::app

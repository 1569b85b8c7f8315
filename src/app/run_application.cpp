#include "app/run_application.h"

#include <QApplication>
#include <memory>

#include "app/app_identity.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/termination_watcher.h"
#include "storage/sqlite_store.h"

namespace corvanta::app {
namespace {

// What the shell owns for the process's life.
struct Shell {
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<MainWindow> window;
};

}  // namespace

config::Config LoadConfigOrDefaults(config::PendingVaultKey vaultKey) {
  Result<config::Config> loaded = config::LoadConfig(std::move(vaultKey));
  if (loaded) return std::move(*loaded);
  LogLine("Failed to load config: " + loaded.error().message() + ", using defaults");
  return config::DefaultConfig();
}

int RunApplication(const char* argv0, const RunHooks& hooks) {
  // Before anything that may block: a stop request ends start-up at once.
  InstallTerminationHandlers();
  // Deriving the vault key takes about as long as Qt takes to start: begun now, it is done by
  // the time LoadConfig opens the key file.
  config::PendingVaultKey vaultKey = config::StartDerivingEncryptionKey();
  RegisterMetadata(kPackagedMetadata);

  // Arguments are ignored: only the program's name reaches Qt, so no option is interpreted.
  static char programName[] = "corvanta-chat";
  static char* argv[] = {argv0 != nullptr ? const_cast<char*>(argv0) : programName, nullptr};
  static int argc = 1;
  auto* application = new QApplication(argc, argv);
  ApplyApplicationIcon(kPackagedMetadata);
  auto* termination = new TerminationWatcher(application);

  auto* shell = new Shell{LoadConfigOrDefaults(std::move(vaultKey)), nullptr, nullptr};
  if (hooks.configLoaded) hooks.configLoaded();
  Result<std::unique_ptr<storage::SQLiteStore>> store = storage::NewSQLiteStore(shell->config.DataDir);
  if (!store) {
    LogLine("Failed to initialize storage: " + store.error().message());
    return 1;
  }
  shell->store = std::move(*store);

  shell->window = OpenMainWindow(shell->config, *shell->store);
  // From here a signal closes the window, the clean way out, once the loop runs.
  termination->watch(shell->window.get());
  shell->window->show();
  if (hooks.windowShown) hooks.windowShown(*shell->window);
  QApplication::exec();

  (void)shell->store->Close();
  return 0;
}

}  // namespace corvanta::app

#include "app/run_application.h"

#include <QApplication>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_identity.h"
#include "app/font_preload.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/termination_watcher.h"
#include "chat/chat_ui.h"
#include "config/vault.h"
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

config::ConfigRead ReadConfigOrDefaults() {
  Result<config::ConfigRead> read = config::ReadConfigFile();
  if (read) return std::move(*read);
  LogLine("Failed to load config: " + read.error().message() + ", using defaults");
  return config::ConfigRead{config::DefaultConfig(), false};
}

config::Config LoadConfigOrDefaults() {
  config::ConfigRead read = ReadConfigOrDefaults();
  read.config.APIKey = config::LoadAPIKey(read);
  return std::move(read.config);
}

int RunApplication(const char* argv0, const RunHooks& hooks) {
  // Before anything that may block: a stop request ends start-up at once.
  InstallTerminationHandlers();
  // The vault key takes a while to derive; started first, it is derived while Qt starts and
  // the store is opened and read below, and is taken only after that.
  config::PrepareEncryptionKey();
  RegisterMetadata(kPackagedMetadata);

  // Arguments are ignored: only the program's name reaches Qt, so no option is interpreted.
  static char programName[] = "corvanta-chat";
  static char* argv[] = {argv0 != nullptr ? const_cast<char*>(argv0) : programName, nullptr};
  static int argc = 1;
  auto* application = new QApplication(argc, argv);
  ApplyApplicationIcon(kPackagedMetadata);
  auto* termination = new TerminationWatcher(application);

  // The configuration file now; the key, which is still being derived, once the store is open.
  config::ConfigRead read = ReadConfigOrDefaults();
  auto* shell = new Shell{std::move(read.config), nullptr, nullptr};
  if (hooks.configLoaded) hooks.configLoaded();
  // Fonts are needed as soon as the workspace is built; their set-up overlaps the store's.
  PreloadFontConfiguration();
  Result<std::unique_ptr<storage::SQLiteStore>> store = storage::NewSQLiteStore(shell->config.DataDir);
  if (!store) {
    LogLine("Failed to initialize storage: " + store.error().message());
    return 1;
  }
  shell->store = std::move(*store);

  // Meanwhile the workspace's session list is read, should the key open it. A first run shows
  // the sign-in screen whatever the key file holds, so there is nothing to read for it; a list
  // that cannot be read now is read again (and its failure handled) as the workspace is built.
  std::optional<std::vector<storage::Session>> listed;
  if (read.fromFile) {
    if (auto sessions = shell->store->ListSessions(chat::kSessionListLimit)) listed = std::move(*sessions);
  }
  // A key still being derived would keep this thread waiting: the wait goes to what the next
  // steps need, the cipher that opens the key file and the fonts the workspace is built with.
  if (read.fromFile && config::KeyPreparationRunning()) {
    config::PrepareCipher();
    LoadFontConfigurationNow();
  }
  shell->config.APIKey = config::LoadAPIKey(read);
  shell->window = OpenMainWindow(shell->config, *shell->store, std::move(listed));
  // From here a signal closes the window, the clean way out, once the loop runs.
  termination->watch(shell->window.get());
  shell->window->show();
  if (hooks.windowShown) hooks.windowShown(*shell->window);
  QApplication::exec();

  (void)shell->store->Close();
  return 0;
}

}  // namespace corvanta::app

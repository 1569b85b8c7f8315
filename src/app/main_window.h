#pragma once

#include <QMainWindow>
#include <memory>

#include "chat/chat_ui.h"
#include "config/config.h"
#include "storage/sqlite_store.h"

namespace corvanta::app {

// The program's one window. It keeps the workspace's ChatUI record alive for its own life; the
// Config and the store are lent by the shell and must outlive it.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(config::Config& config, storage::SQLiteStore& store);
  ~MainWindow() override;

  config::Config& config() { return config_; }
  storage::SQLiteStore& store() { return store_; }
  // The workspace's record once showMainInterface has run, otherwise null.
  chat::ChatUI* chatUI() { return chatUI_.get(); }

 private:
  friend void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

  config::Config& config_;
  storage::SQLiteStore& store_;
  std::unique_ptr<chat::ChatUI> chatUI_;
};

// "Corvanta Chat v" + Version.
[[nodiscard]] QString MainWindowTitle();

// The window as the program opens it: titled, 1200 x 800, holding the workspace when the
// configuration has an API key and the sign-in screen otherwise. Not yet shown.
[[nodiscard]] std::unique_ptr<MainWindow> OpenMainWindow(config::Config& config, storage::SQLiteStore& store);

// Replaces the window's content with the chat workspace. UI thread only, at most once.
void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

// Replaces the window's content with the sign-in screen. UI thread only.
void showWelcomeScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

}  // namespace corvanta::app

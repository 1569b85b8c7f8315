#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "chat/chat_ui.h"
#include "config/config.h"
#include "storage/sqlite_store.h"

class QCloseEvent;

namespace corvanta::app {

// The program's one window. It keeps the workspace's ChatUI record alive for its own life; the
// Config and the store are lent by the shell and must outlive it.
//
// Closing it ends the program whatever dialog is up. Qt drops the window system's close request
// for a window that a modal dialog blocks, so the window keeps any dialog of its own (a child
// window that asks to be modal, whoever opened it) from blocking it in Qt's sense: it disables
// its content instead while the dialog is up, and closes the dialog first when it closes. A
// dialog opened over another one (a file dialog's "replace it?") blocks the one beneath as Qt
// would have: no input reaches it until the prompt is gone.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(config::Config& config, storage::SQLiteStore& store);
  ~MainWindow() override;

  config::Config& config() { return config_; }
  storage::SQLiteStore& store() { return store_; }
  // The workspace's record once showMainInterface has run, otherwise null.
  chat::ChatUI* chatUI() { return chatUI_.get(); }

 Q_SIGNALS:
  // The window has accepted a close request and is about to go: nothing more may be stored.
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

  [[nodiscard]] bool owns(const QWidget* window) const;
  // True for a dialog of this window beneath a shown dialog that it opened itself.
  [[nodiscard]] bool blockedByItsPrompt(const QWidget* window) const;
  void dialogShown(QWidget* dialog);
  // Enables the content again once no dialog of this window is up.
  void updateDialogState();

  config::Config& config_;
  storage::SQLiteStore& store_;
  std::unique_ptr<chat::ChatUI> chatUI_;
  QList<QPointer<QWidget>> dialogs_;  // shown dialogs that asked to be modal
  QPointer<QWidget> disabledContent_;
  QPointer<QWidget> focusBeforeDialog_;
};

// "Corvanta Chat v" + Version.
[[nodiscard]] QString MainWindowTitle();

// The window as the program opens it: titled, 1200 x 800, holding the workspace when the
// configuration has an API key and the sign-in screen otherwise. Not yet shown.
[[nodiscard]] std::unique_ptr<MainWindow> OpenMainWindow(config::Config& config, storage::SQLiteStore& store);

// Replaces the window's content with the chat workspace, leaving the keyboard focus where the
// workspace puts it. UI thread only, at most once.
void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

// Replaces the window's content with the sign-in screen, the e-mail entry focused. UI thread only.
void showWelcomeScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store);

}  // namespace corvanta::app

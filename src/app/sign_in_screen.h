#pragma once

#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "config/config.h"
#include "storage/sqlite_store.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace corvanta::app {

class MainWindow;
class ProgressDialog;

// How long one sign-in attempt may take before it is given up.
inline constexpr std::chrono::seconds kSignInTimeLimit{90};

// The sign-in screen: e-mail and password, a Login button, and the attempt it starts. The
// window, the Config and the store are lent by the shell.
class SignInScreen : public QWidget {
  Q_OBJECT

 public:
  SignInScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store);
  ~SignInScreen() override;

  // The limit for attempts started from now on.
  void setTimeLimit(std::chrono::seconds limit) { timeLimit_ = limit; }

  // Puts the keyboard focus into the e-mail entry, where the user types first.
  void focusEmailEntry();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  // The outcome of an attempt that had been given up (timed out, or the window closed) arrived
  // and was dropped.
  void staleOutcomeDropped();

 private:
  void login();
  void finishAttempt(std::uint64_t attempt, Result<std::string> outcome);
  void timeOut();
  void endAttempt();
  // The window is closing: an attempt still running is given up, and its outcome dropped.
  void abandonAttempt();
  void setPasswordVisible(bool visible);
  void placePasswordToggle();

  MainWindow& window_;
  config::Config& config_;
  storage::SQLiteStore& store_;
  QWidget* column_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* passwordToggle_ = nullptr;
  QPushButton* loginButton_ = nullptr;
  QTimer* timer_ = nullptr;
  QPointer<ProgressDialog> progress_;
  std::chrono::seconds timeLimit_ = kSignInTimeLimit;
  std::uint64_t lastAttempt_ = 0;
  std::uint64_t runningAttempt_ = 0;  // 0 when none runs
};

// The key that shows or hides the password, from anywhere on the screen.
[[nodiscard]] QKeySequence PasswordToggleShortcut();

// "sign-in timed out after 90 seconds".
[[nodiscard]] std::string TimeoutMessage(std::chrono::seconds limit);

}  // namespace corvanta::app

#include "app/main_window.h"

#include <QCoreApplication>
#include <QThread>

#include "app/app_identity.h"
#include "app/sign_in_screen.h"

namespace corvanta::app {

MainWindow::MainWindow(config::Config& config, storage::SQLiteStore& store) : config_(config), store_(store) {
  setObjectName(QStringLiteral("mainWindow"));
}

MainWindow::~MainWindow() {
  // The workspace's widgets hold callbacks into the ChatUI record: they go first.
  delete takeCentralWidget();
}

QString MainWindowTitle() {
  return QStringLiteral("Corvanta Chat v") + QString::fromUtf8(Version.data(), static_cast<qsizetype>(Version.size()));
}

std::unique_ptr<MainWindow> OpenMainWindow(config::Config& config, storage::SQLiteStore& store) {
  auto window = std::make_unique<MainWindow>(config, store);
  window->setWindowTitle(MainWindowTitle());
  window->resize(1200, 800);
  // Only the presence of a key decides: it is not checked with the service.
  if (!config.APIKey.empty()) {
    showMainInterface(*window, config, store);
  } else {
    showWelcomeScreen(*window, config, store);
  }
  return window;
}

void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store) {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  Q_ASSERT(window.chatUI_ == nullptr);
  if (window.chatUI_ != nullptr) return;
  window.chatUI_ = chat::NewChatUI(config, store, std::string(Version));
  QWidget* root = window.chatUI_->BuildUI(&window);
  // QMainWindow disposes of the previous content (the sign-in screen) itself.
  window.setCentralWidget(root);
}

void showWelcomeScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store) {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  window.setCentralWidget(new SignInScreen(window, config, store));
}

}  // namespace corvanta::app

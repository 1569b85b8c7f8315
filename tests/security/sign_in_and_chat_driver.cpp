// The shipped program driven through a whole first run: it signs in with the account named in
// CORVANTA_TEST_EMAIL and CORVANTA_TEST_PASSWORD, sends one message in the workspace that
// follows, waits for the reply and closes its window. Exit status 3 when the sign-in fails and
// 4 when the run takes too long; otherwise whatever the program returns.
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/run_application.h"
#include "chat/chat_ui.h"

namespace {

[[noreturn]] void Stop(int status, const char* what) {
  std::fprintf(stderr, "sign_in_and_chat_driver: %s\n", what);
  std::fflush(stderr);
  std::_Exit(status);
}

QString FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') Stop(2, "missing CORVANTA_TEST_EMAIL or CORVANTA_TEST_PASSWORD");
  return QString::fromUtf8(v);
}

}  // namespace

int main(int argc, char** argv) {
  corvanta::app::RunHooks hooks;
  hooks.windowShown = [](corvanta::app::MainWindow& window) {
    auto* email = window.findChild<QLineEdit*>(QStringLiteral("emailEntry"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("passwordEntry"));
    auto* login = window.findChild<QPushButton*>(QStringLiteral("loginButton"));
    if (email == nullptr || password == nullptr || login == nullptr) Stop(2, "the sign-in screen is not shown");
    email->setText(FromEnv("CORVANTA_TEST_EMAIL"));
    password->setText(FromEnv("CORVANTA_TEST_PASSWORD"));
    login->click();

    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, sent = false]() mutable {
      if (auto* failure = window.findChild<QDialog*>(QStringLiteral("failureDialog"));
          failure != nullptr && failure->isVisible()) {
        Stop(3, "the sign-in failed");
      }
      corvanta::chat::ChatUI* ui = window.chatUI();
      if (ui == nullptr) return;
      if (!sent) {
        ui->inputEntry->setPlainText(QStringLiteral("Hello from the security test"));
        window.findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        sent = true;
      } else if (ui->messages.size() >= 2) {
        window.close();
      }
    });
    poll->start(20);
    QTimer::singleShot(120'000, &window, [] { Stop(4, "the run took too long"); });
  };
  const int status = corvanta::app::RunApplication(argc > 0 ? argv[0] : nullptr, hooks);
  std::fflush(stderr);
  std::quick_exit(status);
}

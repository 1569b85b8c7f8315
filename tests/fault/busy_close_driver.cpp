// The program, started into the chat workspace, that sends three messages and starts a
// sign-in as soon as its window is up, so that four workers are in flight when the test
// closes it. Everything else is the program as shipped.
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/run_application.h"
#include "app/sign_in_worker.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "busy_close_driver: %s\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  corvanta::app::RunHooks hooks;
  hooks.windowShown = [](corvanta::app::MainWindow& window) {
    if (window.chatUI() == nullptr) Fail("the workspace is not shown");
    auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("inputEntry"));
    auto* send = window.findChild<QPushButton*>(QStringLiteral("sendButton"));
    if (input == nullptr || send == nullptr) Fail("no input or Send button");
    for (const char* text : {"first", "second", "third"}) {
      input->setPlainText(QString::fromLatin1(text));
      send->click();
    }
    // A sign-in worker as the sign-in screen starts one, posting its outcome to the
    // application object, which outlives every window.
    corvanta::app::SignInRequest request{"user@example.com", corvanta::app::SecretString(QStringLiteral("pw")),
                                         window.config().APIBaseURL,
                                         std::chrono::steady_clock::now() + std::chrono::minutes(5)};
    QObject* app = QCoreApplication::instance();
    auto started = corvanta::app::StartSignInWorker(std::move(request), [app](corvanta::Result<std::string> outcome) {
      QMetaObject::invokeMethod(
          app, [outcome = std::move(outcome)] { (void)outcome; }, Qt::QueuedConnection);
    });
    if (!started) Fail("the sign-in worker did not start");
  };
  const int status = corvanta::app::RunApplication(argc > 0 ? argv[0] : nullptr, hooks);
  std::fflush(stderr);
  std::quick_exit(status);
}

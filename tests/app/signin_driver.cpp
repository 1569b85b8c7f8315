// The program with a sign-in already started: it fills in the sign-in screen and presses
// Login as soon as the window is up. Process-level tests use it to stop the program while an
// attempt is in flight.
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/program_main.h"

int main(int argc, char** argv) {
  corvanta::app::RunHooks hooks;
  hooks.windowShown = [](corvanta::app::MainWindow& window) {
    auto* email = window.findChild<QLineEdit*>(QStringLiteral("emailEntry"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("passwordEntry"));
    auto* login = window.findChild<QPushButton*>(QStringLiteral("loginButton"));
    if (email == nullptr || password == nullptr || login == nullptr) {
      std::fputs("sign-in screen not shown\n", stderr);
      std::fflush(stderr);
      std::_Exit(3);
    }
    email->setText(QStringLiteral("user@example.com"));
    password->setText(QStringLiteral("secret"));
    login->click();
  };
  corvanta::app::ProgramMain(argc, argv, hooks);
}

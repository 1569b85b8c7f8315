// Takes screenshots of the sign-in screen and its dialogs for review. Run by hand under Xvfb,
// with a throw-away HOME:
//   HOME=$(mktemp -d) xvfb-run -s "-screen 0 1400x900x24" app_screenshots <output folder>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_identity.h"
#include "app/main_window.h"
#include "app/run_application.h"
#include "app/scripted_service.h"
#include "support/gui_helpers.h"

namespace {

using corvanta::testing::CloseAllDialogs;
using corvanta::testing::RunUntil;
using corvanta::testing::ScriptedService;
using corvanta::testing::VisibleDialog;

// The predicate is never true, so RunUntil uses up the whole 600 ms. Each picture is therefore
// taken after pending paints and window changes have had time to arrive.
void Settle() {
  RunUntil([] { return false; }, std::chrono::milliseconds(600));
}

// Window id 0 grabs the whole screen, so a dialog and the window behind it land in one picture. A
// failed save is reported on stderr and the run goes on to the next picture.
void Shoot(const QString& folder, const char* name) {
  Settle();
  const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
  if (!QGuiApplication::primaryScreen()->grabWindow(0).save(path)) std::fprintf(stderr, "cannot save %s\n", name);
}

// Needs the sign-in screen to be showing, because the widgets found by name are used at once.
// click() runs the button's handlers before it returns.
void Login(corvanta::app::MainWindow& window, const QString& email, const QString& password) {
  window.findChild<QLineEdit*>(QStringLiteral("emailEntry"))->setText(email);
  window.findChild<QLineEdit*>(QStringLiteral("passwordEntry"))->setText(password);
  window.findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
}

int Run(const QString& folder) {
  using namespace corvanta;
  config::Config config = app::LoadConfigOrDefaults();
  auto store = storage::NewSQLiteStore(config.DataDir);
  // Without a store there is nothing to open the window over; the 1 becomes the exit status of the
  // program.
  if (!store) return 1;
  auto window = app::OpenMainWindow(config, **store);
  window->show();
  Shoot(folder, "1-sign-in.png");

  Login(*window, QString(), QString());
  Shoot(folder, "2-empty-fields.png");
  CloseAllDialogs();

  {
    ScriptedService::Script script;
    // Holding the POST keeps the sign-in pending while the progress picture is taken. Release()
    // then lets the 401 through, which brings up the failure dialog for the next picture.
    script.holdLogin = true;
    script.loginStatus = 401;
    ScriptedService service(script);
    config.APIBaseURL = service.baseURL();
    Login(*window, QStringLiteral("user@example.com"), QStringLiteral("secret"));
    service.WaitUntilHeld(std::chrono::seconds(10));
    Shoot(folder, "3-progress.png");
    service.Release();
    RunUntil([] { return VisibleDialog(QStringLiteral("failureDialog")) != nullptr; });
    Shoot(folder, "4-failure.png");
    CloseAllDialogs();
  }
  {
    // The 400 paragraphs make a body of over 20,000 characters, enough to show how the failure
    // dialog copes with a long server answer.
    std::string page = "<html><body><h1>502 Bad Gateway</h1>\n";
    for (int i = 0; i < 400; ++i) page += "<p>upstream request " + std::to_string(i) + " timed out &amp; retried</p>\n";
    page += "</body></html>";
    ScriptedService::Script script;
    script.loginStatus = 502;
    script.loginBody = page;
    ScriptedService service(script);
    config.APIBaseURL = service.baseURL();
    Login(*window, QStringLiteral("user@example.com"), QStringLiteral("secret"));
    RunUntil([] { return VisibleDialog(QStringLiteral("failureDialog")) != nullptr; });
    Shoot(folder, "5-failure-long.png");
    CloseAllDialogs();
  }
  {
    // The default script answers the login with 303 and supplies a key page, so this sign-in can
    // reach the workspace.
    ScriptedService service;
    config.APIBaseURL = service.baseURL();
    Login(*window, QStringLiteral("user@example.com"), QStringLiteral("secret"));
    RunUntil([&] { return window->chatUI() != nullptr; });
    Shoot(folder, "6-workspace.png");
  }
  // The window goes first, while the store and the configuration it was opened with still exist.
  window.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before QApplication is built, so the usage text appears even where no display is
  // available.
  if (argc < 2) {
    std::fputs("usage: app_screenshots <output folder>\n", stderr);
    return 2;
  }
  corvanta::app::RegisterMetadata(corvanta::app::kPackagedMetadata);
  QApplication app(argc, argv);
  corvanta::app::ApplyApplicationIcon(corvanta::app::kPackagedMetadata);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  int status = 0;
  // The zero timer starts Run from inside exec(), once the event loop is running. exit() then ends
  // that loop, and main returns `status`, which the lambda filled in by reference.
  QTimer::singleShot(0, &app, [&] {
    status = Run(folder);
    QCoreApplication::exit(status);
  });
  QApplication::exec();
  return status;
}

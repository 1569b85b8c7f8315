// The program as it starts (ProgramMain), with one test-only act, for the process-level tests:
//   probe_driver ready <file>              writes the screen shown ("workspace" or "sign-in")
//                                          into <file> once the event loop runs
//   probe_driver block <file>              writes <file> right after the configuration is read,
//                                          then blocks start-up there for good
//   probe_driver hardening <file>          once the loop runs, writes what the process's core
//                                          limit and dumpable flag are into <file>, then closes
//                                          its window
//   probe_driver close-over-dialog <file>  once the loop runs, opens the empty-fields dialog,
//                                          writes <file>, and asks to close the main window as
//                                          the window manager does
// Anything else ends with status 2.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/main_window.h"
#include "app/program_main.h"
#include "app/window_system.h"

namespace {

[[noreturn]] void Stop(int status, const char* why) {
  std::fprintf(stderr, "probe_driver: %s\n", why);
  std::fflush(stderr);
  std::_Exit(status);
}

// Whole or not at all: the test may look at any moment.
void WriteFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  std::ofstream(part) << text;
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) Stop(3, "cannot write the report");
}

std::string HardeningReport() {
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0) Stop(3, "getrlimit failed");
  return "dumpable=" + std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " core=" + std::to_string(core.rlim_cur) +
         "/" + std::to_string(core.rlim_max) + "\n";
}

void OnceTheLoopRuns(corvanta::app::MainWindow& window, std::function<void()> act) {
  QTimer::singleShot(0, &window, std::move(act));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Stop(2, "usage: probe_driver MODE FILE");
  const std::string mode = argv[1];
  const std::string file = argv[2];
  corvanta::app::RunHooks hooks;
  if (mode == "ready") {
    hooks.windowShown = [file](corvanta::app::MainWindow& window) {
      OnceTheLoopRuns(window,
                      [file, &window] { WriteFile(file, window.chatUI() != nullptr ? "workspace\n" : "sign-in\n"); });
    };
  } else if (mode == "block") {
    hooks.configLoaded = [file] {
      WriteFile(file, "blocked\n");
      for (;;) ::pause();
    };
  } else if (mode == "hardening") {
    hooks.windowShown = [file](corvanta::app::MainWindow& window) {
      OnceTheLoopRuns(window, [file, &window] {
        WriteFile(file, HardeningReport());
        window.close();
      });
    };
  } else if (mode == "close-over-dialog") {
    hooks.windowShown = [file](corvanta::app::MainWindow& window) {
      OnceTheLoopRuns(window, [file, &window] {
        auto* login = window.findChild<QPushButton*>(QStringLiteral("loginButton"));
        if (login == nullptr) Stop(3, "the sign-in screen is not shown");
        login->click();  // both fields empty
        auto* dialog = window.findChild<QDialog*>(QStringLiteral("emptyFieldsDialog"));
        if (dialog == nullptr || !dialog->isVisible()) Stop(3, "the empty-fields dialog is not up");
        WriteFile(file, "dialog\n");
        corvanta::testing::RequestCloseFromWindowSystem(&window);
      });
    };
  } else {
    Stop(2, "unknown mode");
  }
  corvanta::app::ProgramMain(argc, argv, hooks);
}

// The program itself, started as usual (RunApplication), ending right after a paint:
//   corvanta-bench-app start   after the first paint of the window with the workspace in it;
//   corvanta-bench-app open    then opens the newest session, scrolls to its newest message and
//                              ends after that paint.
// Nothing is added to the program's own start-up path; the hook only watches paints.
#include <unistd.h>

#include <QListView>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_window.h"
#include "app/run_application.h"
#include "chat/chat_ui.h"
#include "chat/message_list_view.h"
#include "first_paint.h"

namespace {

[[noreturn]] void Stop(int status, const char* why) {
  if (why != nullptr) std::fprintf(stderr, "corvanta-bench-app: %s\n", why);
  std::fflush(stderr);
  ::_exit(status);
}

void OpenNewestSession(corvanta::app::MainWindow& window, corvanta::bench::PaintWatcher& watcher) {
  corvanta::chat::ChatUI* ui = window.chatUI();
  auto* sessions = window.findChild<QListView*>(QStringLiteral("sessionList"));
  if (sessions == nullptr || sessions->model()->rowCount() == 0) Stop(4, "no session to open");
  sessions->selectionModel()->select(sessions->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  if (ui->messages.empty()) Stop(4, "the session did not open");
  ui->messageList->scrollToBottom();
  watcher.Arm(*ui->messageList->viewport(), [] { Stop(0, nullptr); });
}

}  // namespace

int main(int argc, char** argv) {
  const bool open = argc > 1 && std::strcmp(argv[1], "open") == 0;
  corvanta::app::RunHooks hooks;
  hooks.windowShown = [open](corvanta::app::MainWindow& window) {
    corvanta::chat::ChatUI* ui = window.chatUI();
    if (ui == nullptr || ui->messageList == nullptr) Stop(4, "the workspace is not shown (no API key?)");
    auto* watcher = new corvanta::bench::PaintWatcher(window);
    watcher->Arm(*ui->messageList->viewport(), [open, &window, watcher] {
      if (!open) Stop(0, nullptr);
      QTimer::singleShot(0, watcher, [&window, watcher] { OpenNewestSession(window, *watcher); });
    });
  };
  const int status = corvanta::app::RunApplication(argc > 0 ? argv[0] : nullptr, hooks);
  Stop(status == 0 ? 5 : status, "the program ended before the paint");
}

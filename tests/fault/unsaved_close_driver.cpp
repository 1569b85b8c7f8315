// The program, started into the chat workspace, with a real fault on its data folder while the
// user chats, for the close test. Told what to do by its environment:
//   UNSAVED_FAULT   full       the data folder is a small file system of its own, filled up
//                   read-only  the data folder loses its write permission, for a process
//                              without the capabilities that let root ignore it
//                   file-size  the process may not write files past their first byte (EFBIG)
//   UNSAVED_WHEN    recovers   the fault ends before the window closes
//                   persists   the fault is still there when the window closes
//   UNSAVED_DATA    the data folder (as the configuration names it)
//   UNSAVED_REPORT  where to write the report
// Once its window is up it sends "before" (saved as usual), turns the fault on, sends "during
// one" and "during two" (each answered by the service), writes the rows as shown to REPORT,
// ends the fault (recovers: and waits until the rows say nothing is unsaved, writing them
// again), and closes its window, which is the program's close path. As the window goes, it
// appends what the file holds, read through a connection of its own. Everything else is the
// program as shipped. Ends with status 77 where the machine does not allow the fault.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/run_application.h"
#include "chat/chat_ui.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "support/child_process.h"

namespace {

std::string fault;
std::string dataDir;
std::string reportPath;

[[noreturn]] void Stop(int status, const std::string& why) {
  std::fprintf(stderr, "unsaved_close_driver: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

void FileSizeLimit(rlim_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = soft;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) Stop(3, "setrlimit failed");
}

// The report is written whatever the fault.
void Append(const std::string& text) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  FileSizeLimit(RLIM_INFINITY);
  {
    std::ofstream out(reportPath, std::ios::app);
    out << text;
    if (!out) Stop(3, "cannot write the report");
  }
  FileSizeLimit(limit.rlim_cur);
}

// Set up before anything runs, so that every thread sees the folder as the fault has it.
void Prepare() {
  if (fault == "full") {
    if (!corvanta::testing::MountSmallDisk(dataDir, 256 * 1024)) Stop(77, "cannot mount a small file system");
  } else if (fault == "read-only") {
    if (!corvanta::testing::DropFileAccessOverrides()) Stop(77, "cannot drop capabilities");
  } else if (fault == "file-size") {
    std::signal(SIGXFSZ, SIG_IGN);
  } else {
    Stop(2, "unknown fault");
  }
}

void StartFault() {
  if (fault == "full") {
    if (!corvanta::testing::FillDisk(dataDir)) Stop(3, "cannot fill the disk");
  } else if (fault == "read-only") {
    if (::chmod(dataDir.c_str(), 0500) != 0) Stop(3, "cannot make the folder read-only");
  } else {
    FileSizeLimit(1);
  }
}

void EndFault() {
  if (fault == "full") {
    if (::unlink((dataDir + "/filler").c_str()) != 0) Stop(3, "cannot remove the filler");
  } else if (fault == "read-only") {
    if (::chmod(dataDir.c_str(), 0700) != 0) Stop(3, "cannot make the folder writable again");
  } else {
    FileSizeLimit(RLIM_INFINITY);
  }
}

// "role: content", and the mark line in brackets when there is one.
std::string Rows(corvanta::chat::ChatUI& ui) {
  std::string out;
  const QAbstractItemModel* model = ui.messageList->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const auto& m = ui.messages[static_cast<std::size_t>(row)];
    const QString mark = model->index(row, 0).data(corvanta::chat::MessageListModel::kMarkRole).toString();
    out += m.Role + ": " + m.Content + (mark.isEmpty() ? "" : " [" + mark.toStdString() + "]") + "\n";
  }
  return out;
}

std::string Stored() {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2((dataDir + "/corvanta.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open\n";
  }
  sqlite3_exec(
      db, "SELECT role, content FROM messages ORDER BY timestamp",
      [](void* p, int, char** v, char**) {
        *static_cast<std::string*>(p) += std::string(v[0]) + ": " + v[1] + "\n";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

// Runs `step` every 10 ms until it returns true.
void Poll(QObject* context, std::function<bool()> step) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
    if (step()) timer->deleteLater();
  });
  timer->start(10);
}

}  // namespace

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) Stop(2, std::string(name) + " is not set");
  return value;
}

int main(int argc, char** argv) {
  fault = Setting("UNSAVED_FAULT");
  const bool recovers = Setting("UNSAVED_WHEN") == "recovers";
  dataDir = Setting("UNSAVED_DATA");
  reportPath = Setting("UNSAVED_REPORT");
  Prepare();

  corvanta::app::RunHooks hooks;
  hooks.windowShown = [recovers](corvanta::app::MainWindow& window) {
    corvanta::chat::ChatUI* ui = window.chatUI();
    if (ui == nullptr) Stop(3, "the workspace is not shown");
    auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("inputEntry"));
    auto* send = window.findChild<QPushButton*>(QStringLiteral("sendButton"));
    if (input == nullptr || send == nullptr) Stop(3, "no input or Send button");
    const auto sendText = [input, send](const char* text) {
      input->setPlainText(QString::fromUtf8(text));
      send->click();
    };
    // After the close's last attempt and its report, as the window goes.
    QObject::connect(&window, &corvanta::app::MainWindow::closing, &window, [] { Append("stored:\n" + Stored()); });

    int stage = 0;
    Poll(&window, [=, &window]() mutable {
      const std::size_t shown = ui->messages.size();
      switch (stage) {
        case 0:
          sendText("before");
          break;
        case 1:
          if (shown < 2) return false;
          StartFault();
          sendText("during one");
          break;
        case 2:
          if (shown < 4) return false;
          sendText("during two");
          break;
        case 3:
          if (shown < 6) return false;
          Append("shown:\n" + Rows(*ui));
          if (!recovers) {
            window.close();
            return true;
          }
          EndFault();
          break;
        default:
          if (Rows(*ui).find("[not saved yet") != std::string::npos) return false;
          Append("shown after:\n" + Rows(*ui));
          window.close();
          return true;
      }
      ++stage;
      return false;
    });
  };
  const int status = corvanta::app::RunApplication(argc > 0 ? argv[0] : nullptr, hooks);
  std::fflush(stderr);
  std::quick_exit(status);
}

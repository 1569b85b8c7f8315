// The workspace in a real window for the accessibility bus test: a stored conversation is
// open and a loopback chat endpoint answers. Prints "READY" once shown, then takes commands
// on standard input: "send <text>" sends a message, "hold" has the endpoint hold its next
// answer until "release", "fail" has it fail its next answer, "search <text>" opens the search
// window on the text and "unsearch" closes it, "find <text>" opens the find bar on the text and
// "findnext" moves to its next match, "quit" ends. Ends by itself after a minute, so a test that
// dies cannot leave it running.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/chat_ui.h"
#include "chat/find_bar.h"
#include "chat/search_window.h"
#include "chat_server.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "config/config.h"
#include "storage/sqlite_store.h"

namespace {

using namespace corvanta;

constexpr const char* kMessages[] = {"Hello, \"world\"", "first line\nsecond line", "你好 <b>not bold</b>"};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* home = std::getenv("HOME");
  auto opened = storage::NewSQLiteStore(home != nullptr ? home : ".");
  if (!opened) {
    std::fprintf(stderr, "cannot open the store: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::unique_ptr<storage::SQLiteStore> store = std::move(*opened);
  ZonedTime t = NowLocal();
  const storage::Session session{NewUUIDv4(), "chat", "Bus check", t, t, {}, storage::Metadata{}};
  if (!store->CreateSession(session)) return 1;
  int i = 0;
  for (const char* text : kMessages) {
    t.instant += std::chrono::seconds(1);
    if (!store->SaveMessage({NewUUIDv4(), session.ID, i++ % 2 ? "assistant" : "user", text, t})) return 1;
  }

  testing::ChatServer server;
  config::Config config;
  config.APIBaseURL = server.baseURL();
  config.APIKey = "bus-test-key";

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Corvanta Chat accessibility check"));
  auto ui = chat::NewChatUI(config, *store, "1.0.1");
  window.setCentralWidget(ui->BuildUI(&window));
  window.resize(1000, 700);
  ui->loadSession(session.ID);
  window.show();

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (line == "quit") {
        QApplication::quit();
      } else if (line == "hold") {
        server.Script({.status = 200, .body = "", .hold = true});
      } else if (line == "release") {
        server.Release();
      } else if (line == "fail") {
        server.Script({.status = 503, .body = "down for maintenance", .hold = false});
      } else if (line.rfind("send ", 0) == 0) {
        ui->inputEntry->setPlainText(QString::fromStdString(line.substr(5)));
        ui->sendMessage();
      } else if (line.rfind("search ", 0) == 0) {
        ui->openSearchWindow();
        ui->searchWindow()->field()->setText(QString::fromStdString(line.substr(7)));
      } else if (line == "unsearch" && ui->searchWindow() != nullptr) {
        ui->searchWindow()->reject();
      } else if (line.rfind("find ", 0) == 0) {
        ui->openFindBar();
        ui->findBar()->field()->setText(QString::fromStdString(line.substr(5)));
      } else if (line == "findnext" && ui->findBar() != nullptr) {
        ui->findBar()->next();
      }
    }
  });
  QTimer::singleShot(0, &app, [] {
    std::printf("READY\n");
    std::fflush(stdout);
  });
  QTimer::singleShot(60000, &app, [] { QApplication::quit(); });
  const int status = QApplication::exec();
  ui.reset();
  return status;
}

// Row 1's baseline: what the formats make any start into the workspace pay, in the best
// arrangement of those costs. A plain Qt program that derives the vault key (PBKDF2-HMAC-SHA-256,
// the program's salt and rounds, through OpenSSL) on a second thread while it builds the
// workspace's widget tree with the same texts and fonts, reads the titles of the newest 50
// sessions of the same database with one bare SQL query into the session list, shows the window
// at 1200 x 800 once the key is derived, and ends right after its first paint, as
// corvanta-bench-app does. What our start costs beyond it is ours.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStringListModel>
#include <QVBoxLayout>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "first_paint.h"

namespace {

[[noreturn]] void Stop(const char* why) {
  std::fprintf(stderr, "corvanta-bench-workspace-window: %s\n", why);
  std::_Exit(3);
}

// The program's machine identity: "<host name>-<USER, else USERNAME>".
std::string MachineIdentity() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const char* user = std::getenv("USER");
  if (user == nullptr || *user == '\0') user = std::getenv("USERNAME");
  return std::string(host) + "-" + (user != nullptr ? user : "");
}

// The newest 50 session titles of the program's database in $HOME's data folder.
QStringList NewestTitles() {
  const char* home = std::getenv("HOME");
  const std::string path =
      std::string(home != nullptr ? home : "") + "/Library/Application Support/Corvanta/corvanta.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Stop("cannot open the database");
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT title FROM sessions ORDER BY updated_at DESC LIMIT 50", -1, &query, nullptr) !=
      SQLITE_OK) {
    Stop("cannot list the sessions");
  }
  QStringList titles;
  while (sqlite3_step(query) == SQLITE_ROW) {
    titles.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                                    sqlite3_column_bytes(query, 0)));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  if (titles.isEmpty()) Stop("no session to list");
  return titles;
}

QWidget* Column(const QString& title, QWidget* body) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(title);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  layout->addWidget(body, 1);
  return column;
}

QWidget* Workspace(const QStringList& titles) {
  auto* toolbar = new QWidget;
  toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(new QPushButton(QStringLiteral("New Session")));
  bar->addStretch(1);
  auto* version = new QLabel(QStringLiteral("v1.0.1"));
  version->setTextFormat(Qt::PlainText);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(false);
  mono.setItalic(false);
  version->setFont(mono);
  bar->addWidget(version);
  bar->addWidget(new QPushButton(QStringLiteral("Settings")));
  bar->addWidget(new QPushButton(QStringLiteral("About")));

  auto* input = new QPlainTextEdit;
  input->setPlaceholderText(QStringLiteral("Type your message here..."));
  input->setLineWrapMode(QPlainTextEdit::NoWrap);
  const QFontMetrics fm(input->font());
  const int height = 3 * fm.lineSpacing() + 2 * static_cast<int>(input->document()->documentMargin()) +
                     2 * input->frameWidth() + input->horizontalScrollBar()->sizeHint().height();
  input->setFixedHeight(height);
  auto* inputArea = new QWidget;
  auto* inputRow = new QHBoxLayout(inputArea);
  inputRow->setContentsMargins(0, 0, 0, 0);
  inputRow->addWidget(input, 1);
  inputRow->addWidget(new QPushButton(QStringLiteral("Send")), 0);

  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->addWidget(Column(QStringLiteral("Messages"), new QListView), 1);
  rightColumn->addWidget(inputArea, 0);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setChildrenCollapsible(false);
  auto* sessions = new QListView;
  sessions->setUniformItemSizes(true);
  sessions->setModel(new QStringListModel(titles, sessions));
  splitter->addWidget(Column(QStringLiteral("Recent Sessions"), sessions));
  splitter->addWidget(right);
  splitter->setSizes({240, 960});

  auto* root = new QWidget;
  auto* layout = new QVBoxLayout(root);
  layout->addWidget(toolbar, 0);
  layout->addWidget(splitter, 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  std::array<unsigned char, 32> key{};
  std::thread derivation([&key] {
    const std::string identity = MachineIdentity();
    const std::string salt = "corvanta-desktop-v1";
    if (PKCS5_PBKDF2_HMAC(identity.data(), static_cast<int>(identity.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 100000,
                          EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
      Stop("cannot derive the key");
    }
  });

  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Corvanta Chat v1.0.1"));
  window.setCentralWidget(Workspace(NewestTitles()));
  window.resize(1200, 800);
  derivation.join();
  window.show();
  auto* watcher = new corvanta::bench::PaintWatcher(window);
  watcher->Arm(window, [] { ::_exit(0); });
  QApplication::exec();
  return 5;  // closed without ever painting
}

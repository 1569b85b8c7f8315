// Rows 2, 3 and 4, with the real workspace (ChatUI in a 1200 x 800 window, the real store on
// the generated databases), offscreen:
//   2  opening a session: from its selection in the session list to the message list painted
//      at its newest message; baseline: the same texts read with the SQLite C API into a
//      QListView with uniform item sizes, scrolled to the bottom and painted;
//   3  the longest single event (event-loop stall) while the window goes through 20 widths and
//      the list is scrolled from top to bottom; baseline: the same with a 10-message session;
//   4  how long sendMessage holds the UI thread; baseline: one SaveMessage of the same text.
// And how each grows with the session's size.
#include <sqlite3.h>

#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_ui.h"
#include "chat/message_list_view.h"
#include "chat/session_list_model.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "gui_probe.h"
#include "measure.h"
#include "search/search_engine.h"
#include "storage/sqlite_store.h"
#include "storage/store_sql.h"

namespace corvanta::bench {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// The workspace over one data folder, shown.
struct Workspace {
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<chat::ChatUI> ui;
  QListView* sessions = nullptr;
  PaintCounter* paints = nullptr;
  std::map<int, int> rowBySize;  // featured sessions: message count -> row in the session list

  ~Workspace() {
    ui.reset();  // takes its widgets with it, before the window goes
    window.reset();
  }

  [[nodiscard]] const storage::Session& session(int row) const {
    return static_cast<chat::SessionListModel*>(sessions->model())->snapshot()[static_cast<std::size_t>(row)];
  }
  [[nodiscard]] int row(int size) const {
    auto it = rowBySize.find(size);
    Require(it != rowBySize.end(), "no session of " + std::to_string(size) + " messages in the data");
    return it->second;
  }
  void Select(int r) {
    sessions->selectionModel()->select(sessions->model()->index(r, 0), QItemSelectionModel::ClearAndSelect);
  }
  // A cheap row to select in between: an ordinary session, else the smallest featured one.
  [[nodiscard]] int OtherRow(int r) const {
    int best = -1, bestSize = 0;
    for (int candidate = 0; candidate < sessions->model()->rowCount(); ++candidate) {
      if (candidate == r) continue;
      int size = -1;
      for (const auto& [n, featuredRow] : rowBySize) {
        if (featuredRow == candidate) size = n;
      }
      if (size < 0) return candidate;
      if (best < 0 || size < bestSize) best = candidate, bestSize = size;
    }
    Require(best >= 0, "a second session to select");
    return best;
  }
  // Opens the session of `size` messages afresh (the list ignores a row that is already
  // selected, so another one is selected first).
  void Reopen(int size) {
    Select(OtherRow(row(size)));
    Settle();
    Select(row(size));
    Require(static_cast<int>(ui->messages.size()) == size, "the session did not open");
  }
};

std::unique_ptr<Workspace> OpenWorkspace(const std::string& dataDir, const DBPlan& plan) {
  auto w = std::make_unique<Workspace>();
  auto store = storage::NewSQLiteStore(dataDir);
  Require(store.has_value(), "open the store in " + dataDir);
  w->store = std::move(*store);
  // A reply fails at once (nothing listens there) and comes back as an "Error: ..." message.
  w->config.APIBaseURL = "http://127.0.0.1:9";
  w->config.APIKey = "sk-bench";
  w->config.DataDir = dataDir;
  w->window = std::make_unique<QMainWindow>();
  w->ui = chat::NewChatUI(w->config, *w->store, "1.0.1");
  w->window->setCentralWidget(w->ui->BuildUI(w->window.get()));
  w->window->resize(kWidth, kHeight);
  w->window->show();
  w->sessions = w->window->findChild<QListView*>(QStringLiteral("sessionList"));
  Require(w->sessions != nullptr, "find the session list");
  w->paints = new PaintCounter(w->ui->messageList->viewport());
  for (int r = 0; r < w->sessions->model()->rowCount(); ++r) {
    for (int size : plan.featured) {
      if (w->session(r).Title == FeaturedTitle(size)) w->rowBySize[size] = r;
    }
  }
  Settle();
  // The workspace's search engine builds its index of a database it has not seen: measured
  // rows start once it is up to date and idle, as in everyday use.
  const auto indexStart = Clock::now();
  for (;;) {
    const search::SearchEngine* engine = w->ui->searchEngine();
    const auto state = engine != nullptr ? engine->Progress().state : search::IndexProgress::State::kStarting;
    if (state == search::IndexProgress::State::kReady || state == search::IndexProgress::State::kBypassed) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Require(SecondsSince(indexStart) < 900, "the search index was never built");
  }
  Settle();
  return w;
}

// Row 2, ours: selection to the list painted at its newest message.
double OpenOurs(Workspace& w, int size) {
  w.Select(w.OtherRow(w.row(size)));
  Settle();
  const int before = w.paints->count();
  const auto start = Clock::now();
  w.Select(w.row(size));
  w.ui->messageList->scrollToBottom();
  PumpUntilPainted(*w.paints, before, "opening a session");
  const double seconds = SecondsSince(start);
  Require(static_cast<int>(w.ui->messages.size()) == size && w.ui->messageList->isAtBottom(),
          "the session is shown at its newest message");
  return seconds;
}

// Row 2, baseline: a plain list view over the same texts.
class BaselineList {
 public:
  BaselineList(const std::string& dataDir, QSize size) {
    const std::string path = dataDir + "/corvanta.db";
    Require(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK,
            "open the database with the C API");
    const std::string_view sql = storage::sql::kStatementText[storage::sql::kSelectMessages];
    Require(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) == SQLITE_OK,
            "prepare the message query");
    list_.setUniformItemSizes(true);
    list_.resize(size);
    list_.show();
    paints_ = new PaintCounter(list_.viewport());
    Settle();
  }
  ~BaselineList() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  BaselineList(const BaselineList&) = delete;
  BaselineList& operator=(const BaselineList&) = delete;

  double Open(const std::string& sessionID, int size) {
    QAbstractItemModel* old = list_.model();
    list_.setModel(nullptr);
    delete old;
    Settle();
    const int before = paints_->count();
    const auto start = Clock::now();
    QStringList texts;
    sqlite3_bind_text(stmt_, 1, sessionID.data(), static_cast<int>(sessionID.size()), SQLITE_STATIC);
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
      texts.push_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 3)),
                                        sqlite3_column_bytes(stmt_, 3)));
    }
    sqlite3_reset(stmt_);
    list_.setModel(new QStringListModel(std::move(texts), &list_));
    list_.scrollToBottom();
    PumpUntilPainted(*paints_, before, "filling the baseline list");
    const double seconds = SecondsSince(start);
    Require(list_.model()->rowCount() == size, "the baseline list holds the session's texts");
    return seconds;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  QListView list_;
  PaintCounter* paints_ = nullptr;
};

struct Pair {
  double ours = 0;
  double baseline = 0;
};

Pair MeasureOpen(Workspace& w, BaselineList& baseline, int size, int repeats) {
  (void)OpenOurs(w, size);  // warm: the pages are in the cache for both sides
  (void)baseline.Open(w.session(w.row(size)).ID, size);
  std::vector<double> ours, base;
  for (int i = 0; i < repeats; ++i) {
    ours.push_back(OpenOurs(w, size));
    base.push_back(baseline.Open(w.session(w.row(size)).ID, size));
  }
  return {Median(ours), Median(base)};
}

// Row 3: the longest event while resizing through 20 widths and then scrolling from the top
// to the bottom in 40 jumps of the scroll bar.
double LongestStall(StallMeter& app, Workspace& w, int size) {
  w.Reopen(size);
  w.window->resize(kWidth, kHeight);
  Settle();
  w.ui->messageList->scrollToTop();
  Settle();
  app.ResetLongest();
  for (int i = 0; i < 20; ++i) {
    const int width = 800 + i * 40;
    AsEvent(
        w.window.get(), *w.paints, [&w, width] { w.window->resize(width, kHeight); }, "a resize");
  }
  QScrollBar* bar = w.ui->messageList->verticalScrollBar();
  for (int i = 1; i <= 40; ++i) {
    const int target = static_cast<int>(static_cast<long long>(bar->maximum()) * i / 40);
    if (target == bar->value()) continue;
    AsEvent(
        w.window.get(), *w.paints, [bar, target] { bar->setValue(target); }, "a scroll");
  }
  if (bar->value() != bar->maximum()) {
    AsEvent(
        w.window.get(), *w.paints, [bar] { bar->setValue(bar->maximum()); }, "the last scroll");
  }
  Require(w.ui->messageList->isAtBottom(), "the scroll reached the newest message");
  return app.Longest();
}

Pair MeasureStall(StallMeter& app, Workspace& w, int size, int small, int repeats) {
  (void)LongestStall(app, w, size);
  (void)LongestStall(app, w, small);
  std::vector<double> ours, base;
  for (int i = 0; i < repeats; ++i) {
    ours.push_back(LongestStall(app, w, size));
    base.push_back(LongestStall(app, w, small));
  }
  return {Median(ours), Median(base)};
}

// Row 4: sendMessage against one SaveMessage of the same text. After each, the rows it added
// are deleted again and the session reopened, so every send sees the same history.
class SendBench {
 public:
  SendBench(Workspace& w, const std::string& dataDir) : w_(w) {
    const std::string path = dataDir + "/corvanta.db";
    Require(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK,
            "open the database with the C API");
    sqlite3_busy_timeout(db_, 5000);
    Random rng(kSeed + 4);
    do {
      text_ = MixedText(rng);
    } while (text_.size() < 300 || text_.size() > 1000);
  }
  ~SendBench() { sqlite3_close(db_); }
  SendBench(const SendBench&) = delete;
  SendBench& operator=(const SendBench&) = delete;

  Pair Measure(int history, int repeats) {
    Restore(history);
    (void)Ours(history);
    (void)Baseline(history);
    std::vector<double> ours, base;
    for (int i = 0; i < repeats; ++i) {
      ours.push_back(Ours(history));
      base.push_back(Baseline(history));
    }
    return {Median(ours), Median(base)};
  }

 private:
  double Ours(int history) {
    w_.ui->inputEntry->setPlainText(QString::fromStdString(text_));
    Settle();
    const auto start = Clock::now();
    w_.ui->sendMessage();
    const double seconds = SecondsSince(start);
    // The reply (an error text: nothing listens at the service address) comes back as the
    // assistant's message; wait for it before the next round.
    const auto waitStart = Clock::now();
    while (static_cast<int>(w_.ui->messages.size()) < history + 2) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      Require(SecondsSince(waitStart) < kPaintTimeout, "the reply to a send never came back");
    }
    Restore(history);
    return seconds;
  }

  double Baseline(int history) {
    const storage::Message message{NewUUIDv4(), w_.session(w_.row(history)).ID, "user", text_, NowLocal()};
    const auto start = Clock::now();
    const Status saved = w_.store->SaveMessage(message);
    const double seconds = SecondsSince(start);
    Require(saved.has_value(), "SaveMessage");
    DeleteAdded();
    return seconds;
  }

  void DeleteAdded() {
    const std::string sql = "DELETE FROM messages WHERE rowid > " + std::to_string(lastRowid_);
    Require(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "delete the added messages");
  }

  void Restore(int history) {
    if (lastRowid_ < 0) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db_, "SELECT max(rowid) FROM messages", -1, &stmt, nullptr);
      Require(stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW, "read the last row id");
      lastRowid_ = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
    }
    DeleteAdded();
    w_.Reopen(history);
    w_.ui->messageList->scrollToBottom();
    Settle();
  }

  Workspace& w_;
  sqlite3* db_ = nullptr;
  std::string text_;
  sqlite3_int64 lastRowid_ = -1;
};

std::string Messages(int n) { return std::to_string(n) + " messages"; }

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options options = ParseOptions(argc, argv, "");
  PrepareSmokeData(options, {DataSet::kBig, DataSet::kGrowth});
  int qtArgc = 1;
  StallMeter app(qtArgc, argv);
  const Scale& scale = options.scale;
  const int repeats = scale.repeats;
  if (StallsInThreadTime()) PrintNote(3, "stalls in row 3 are timed in the UI thread's CPU time");

  {
    // The big database: the main figures of rows 2 and 3.
    const int size = scale.big.featured.at(0);
    const int small = scale.big.featured.at(1);
    auto w = OpenWorkspace(options.paths.bigData(), scale.big);
    BaselineList baseline(options.paths.bigData(), w->ui->messageList->size());
    Progress("opening the " + Messages(size) + " session");
    const Pair open = MeasureOpen(*w, baseline, size, repeats);
    PrintRow({2, "Open a " + std::to_string(size) + "-message session, painted at its newest", open.ours, open.baseline,
              Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    Progress("resizing and scrolling the " + Messages(size) + " session");
    const Pair stall = MeasureStall(app, *w, size, small, repeats);
    PrintRow({3, "Longest event-loop stall, resize x20 + scroll, " + std::to_string(size) + " messages", stall.ours,
              stall.baseline, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
  }
  {
    // The growth series on sessions of every size; the 10-message one is the baseline of row 3.
    const int small = scale.growth.featured.at(0);
    auto w = OpenWorkspace(options.paths.growthData(), scale.growth);
    {
      BaselineList baseline(options.paths.growthData(), w->ui->messageList->size());
      for (int size : scale.openSizes) {
        Progress("growth: opening " + Messages(size));
        const Pair open = MeasureOpen(*w, baseline, size, repeats);
        PrintGrowth("2 open session (ours vs QListView)", Messages(size), open.ours, open.baseline, Unit::kSeconds);
      }
    }
    for (int size : scale.openSizes) {
      Progress("growth: resizing and scrolling " + Messages(size));
      const Pair stall = MeasureStall(app, *w, size, small, std::max(1, repeats - 2));
      PrintGrowth("3 longest stall (vs 10 messages)", Messages(size), stall.ours, stall.baseline, Unit::kSeconds);
      if (size == scale.openSizes.back()) {
        PrintRow({3, "Longest event-loop stall, resize x20 + scroll, " + std::to_string(size) + " messages", stall.ours,
                  stall.baseline, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
      }
    }
    SendBench send(*w, options.paths.growthData());
    for (int history : scale.historySizes) {
      Progress("growth: sending with a history of " + Messages(history));
      const Pair sent = send.Measure(history, 2 * repeats + 1);
      PrintGrowth("4 sendMessage (vs SaveMessage)", Messages(history), sent.ours, sent.baseline, Unit::kSeconds);
      if (history == scale.mainHistory) {
        PrintRow({4, "sendMessage on the UI thread, " + std::to_string(history) + "-message history", sent.ours,
                  sent.baseline, Unit::kSeconds, Goal::kAtMostTimes, 2});
      }
    }
  }
  return 0;
}

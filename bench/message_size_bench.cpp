// Rows 9 to 12: what one large message costs the UI thread, with the real workspace (ChatUI in
// a 1200 x 800 window over a real store), offscreen. Messages of 100 KiB and 1 MiB, in two
// shapes (one long paragraph; a log of short lines), measured in turn with a 1 KiB message of
// the same shape:
//    9  the longest event-loop stall while a reply of that size arrives (from a loopback
//       server, through the reply worker) and is stored, appended and painted;
//   10  the longest stall over 10 one-pixel resizes of the window with it in view;
//   11  a repaint with two such messages in view (and how many layouts it makes: none);
//   12  pasting it into the input: ours against the same paste into a bare QPlainTextEdit
//       set up like the input (no wrapping), to tell our cost from the widget's own.
// Baselines. Row 9: the 1 KiB figure plus a bare save of the same message through plain SQLite
// (the store's statements and settings). One long paragraph must be laid out whole to be shown
// as Qt shows it, so for it the bare cost of doing that is added: row 9 adds a bare
// whole-paragraph QTextLayout at the view's width, row 10's baseline is that layout, and row
// 11's is QTextLayout::draw() of the paragraph already laid out, clipped to the view, for each
// of the two replies in view (the 1 KiB-relative figures are printed as notes). The log shape
// keeps the 1 KiB figures for rows 10 and 11.
#include <httplib.h>
#include <sqlite3.h>

#include <QClipboard>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_ui.h"
#include "chat/message_delegate.h"
#include "chat/message_layout.h"
#include "chat/message_list_view.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "gui_probe.h"
#include "measure.h"
#include "storage/sqlite_store.h"
#include "storage/store_sql.h"

namespace corvanta::bench {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// The chat-completion endpoint on loopback. Each answer waits for Release(), so the reply
// arrives when the measurement is ready for it.
class ReplyServer {
 public:
  ReplyServer() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.wait(lock, [this] { return released_ > 0 || stopping_; });
      if (released_ > 0) --released_;
      --waiting_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    Require(port_ > 0, "bind the loopback reply server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReplyServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;

  [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetReply(const std::string& content) {
    nlohmann::json reply = {
        {"id", "chatcmpl-bench"},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", "gpt-4"},
        {"choices",
         {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
    std::lock_guard lock(mu_);
    body_ = reply.dump();
  }
  [[nodiscard]] int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++released_;
    }
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string body_;
  int waiting_ = 0;
  int released_ = 0;
  bool stopping_ = false;
};

// A save of a message as plain SQLite does it: a database of the store's schema, opened with the
// store's settings, and the store's two statements (the insert and the session's update time),
// each committed on its own.
class BareStore {
 public:
  explicit BareStore(const std::string& dir) {
    const std::string path = dir + "/bare.db";
    Require(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) == SQLITE_OK,
            "open the bare database");
    Exec("PRAGMA locking_mode = NORMAL; PRAGMA synchronous = NORMAL;");
    Exec(storage::sql::kSchema);
    Exec("INSERT INTO sessions VALUES ('bare', 'chat', 'bare', '2024-01-01 00:00:00', '2024-01-01 00:00:00', NULL)");
    insert_ = Prepare(storage::sql::kStatementText[storage::sql::kInsertMessage]);
    touch_ = Prepare(storage::sql::kStatementText[storage::sql::kTouchSession]);
  }
  ~BareStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(touch_);
    sqlite3_close(db_);
  }
  BareStore(const BareStore&) = delete;
  BareStore& operator=(const BareStore&) = delete;

  double SaveTime(const std::string& text) {
    const std::string id = corvanta::NewUUIDv4();
    const auto start = Clock::now();
    Bind(insert_, {id, "bare", "assistant", text, "2024-01-01 00:00:01.000000+00:00"});
    Require(sqlite3_step(insert_) == SQLITE_DONE, "insert a message");
    sqlite3_reset(insert_);
    Bind(touch_, {"2024-01-01 00:00:01.000000+00:00", "bare"});
    Require(sqlite3_step(touch_) == SQLITE_DONE, "touch the session");
    sqlite3_reset(touch_);
    return SecondsSince(start);
  }

 private:
  void Exec(const char* sql) { Require(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3_stmt* Prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    Require(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) == SQLITE_OK,
            "prepare a statement");
    return stmt;
  }
  static void Bind(sqlite3_stmt* stmt, std::initializer_list<std::string_view> texts) {
    int i = 1;
    for (std::string_view t : texts) {
      sqlite3_bind_text64(stmt, i++, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
};

// One paragraph laid out whole by a bare QTextLayout as the view lays it out (same font, width
// and options), and drawn as a view of the given size would show its end and its start.
struct BareParagraph {
  double layout = 0;
  double draw = 0;
};
BareParagraph MeasureBareParagraph(const std::string& utf8, const QFont& font, int textWidth, QSize view) {
  BareParagraph out;
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  const auto start = Clock::now();
  QTextLayout layout(text, font);
  layout.setTextOption(chat::MessageTextLayout::OptionFor(text.isRightToLeft()));
  layout.setCacheEnabled(true);
  layout.beginLayout();
  int y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, y));
    y += qCeil(line.height());
  }
  layout.endLayout();
  out.layout = SecondsSince(start);

  QImage image(view, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  const QRectF clip(QPointF(0, 0), QSizeF(view));
  const auto draw = [&] {
    // The reply above ends in the top half, the one below starts in the bottom half.
    layout.draw(&painter, QPointF(8, view.height() / 2.0 - y), {}, clip);
    layout.draw(&painter, QPointF(8, view.height() / 2.0), {}, clip);
  };
  draw();  // the glyphs cached, as for a repaint of what is already shown
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    draw();
    times.push_back(SecondsSince(t));
  }
  out.draw = Median(times);
  return out;
}

struct Figures {
  double arrival = 0;
  double resize = 0;
  double repaint = 0;
  std::uint64_t repaintLayouts = 0;
};

// The workspace on an empty store, talking to the reply server.
class Probe {
 public:
  Probe(StallMeter& app, ReplyServer& server)
      : app_(app), server_(server), dir_("corvanta-bench-messages", MemoryBackedBase()) {
    auto store = storage::NewSQLiteStore(dir_.path());
    Require(store.has_value(), "open a store");
    store_ = std::move(*store);
    config_.APIBaseURL = server.baseURL();
    config_.APIKey = "sk-bench";
    config_.DataDir = dir_.path();
    window_ = std::make_unique<QMainWindow>();
    ui_ = chat::NewChatUI(config_, *store_, "1.0.1");
    window_->setCentralWidget(ui_->BuildUI(window_.get()));
    window_->resize(kWidth, kHeight);
    window_->show();
    paints_ = new PaintCounter(ui_->messageList->viewport());
    Settle();
  }
  ~Probe() {
    ui_.reset();
    window_.reset();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // A session of a screenful and more of 1 KiB replies of the same shape, two exchanges
  // whose replies are `text`, and the three figures. The screen is full of text of the
  // same kind on both sides, so only the size of the replies differs.
  Figures Run(const std::string& text, const std::string& filler) {
    // Back to the first width, and every relayout that brings done before measuring.
    window_->resize(kWidth, kHeight);
    PumpUntil([this] { return window_->width() == kWidth; }, "the window's width");
    ui_->loadSession(NewConversation(filler));
    ui_->messageList->scrollToBottom();
    Settle();
    Settle();
    server_.SetReply(text);
    Figures f;
    f.arrival = Exchange();

    app_.ResetLongest();
    for (int i = 1; i <= 10; ++i) {
      QMetaObject::invokeMethod(
          window_.get(), [this, i] { window_->resize(kWidth + i, kHeight); }, Qt::QueuedConnection);
      Settle();
    }
    f.resize = app_.Longest();

    (void)Exchange();
    chat::MessageListView* list = ui_->messageList;
    const auto model = list->model();
    const QModelIndex second = model->index(model->rowCount() - 1, 0);
    const QModelIndex first = model->index(model->rowCount() - 3, 0);
    // The question between the two replies in the middle: the end of one above, the start
    // of the other below.
    list->scrollTo(model->index(model->rowCount() - 2, 0), QAbstractItemView::PositionAtCenter);
    Settle();
    const QRect area = list->viewport()->rect();
    Require(list->visualRect(first).intersects(area) && list->visualRect(second).intersects(area),
            "two replies in view");
    const std::uint64_t laidBefore = list->layoutCount();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      list->viewport()->repaint();
      times.push_back(SecondsSince(start));
    }
    f.repaint = Median(times);
    f.repaintLayouts = list->layoutCount() - laidBefore;
    return f;
  }

  // How long the store takes to save `text` alone (on the UI thread, as every reply is).
  double SaveTime(const std::string& text) {
    const storage::Message m{corvanta::NewUUIDv4(), ui_->currentSession->ID, "assistant", text, corvanta::NowLocal()};
    const auto start = Clock::now();
    Require(store_->SaveMessage(m).has_value(), "store a message");
    return SecondsSince(start);
  }

  // The input's longest stall while `text` is pasted into it.
  double Paste(const std::string& text) { return PasteInto(*ui_->inputEntry, text); }

  double PasteInto(QPlainTextEdit& edit, const std::string& text) {
    edit.clear();
    QApplication::clipboard()->setText(QString::fromStdString(text));
    edit.setFocus();
    Settle();
    app_.ResetLongest();
    QMetaObject::invokeMethod(
        &edit, [&edit] { edit.paste(); }, Qt::QueuedConnection);
    Settle();
    const double longest = app_.Longest();
    Require(edit.document()->characterCount() > 1, "the paste arrived");
    edit.clear();
    Settle();
    return longest;
  }

  [[nodiscard]] QSize inputSize() const { return ui_->inputEntry->size(); }
  [[nodiscard]] QFont listFont() const { return ui_->messageList->font(); }
  [[nodiscard]] int textWidth() const { return ui_->messageList->geometry().metrics().textWidth; }
  [[nodiscard]] QSize viewportSize() const { return ui_->messageList->viewport()->size(); }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }

 private:
  // 30 messages in a new session: a question and `filler` as its answer, in turn.
  std::string NewConversation(const std::string& filler) {
    storage::Session session;
    session.ToolType = "chat";
    session.Title = "bench " + std::to_string(++sessions_);
    session.CreatedAt = session.UpdatedAt = corvanta::NowLocal();
    session.ID = corvanta::NewUUIDv4();
    Require(store_->CreateSession(session).has_value(), "create a session");
    for (int i = 0; i < 30; ++i) {
      const bool question = i % 2 == 0;
      const storage::Message m{corvanta::NewUUIDv4(), session.ID, question ? "user" : "assistant",
                               question ? std::string("Please answer at length.") : filler, corvanta::NowLocal()};
      Require(store_->SaveMessage(m).has_value(), "store a message");
    }
    return session.ID;
  }

  // Sends a message and measures the longest stall from the reply's release until it is
  // stored, appended and painted.
  double Exchange() {
    const std::size_t expected = ui_->messages.size() + 2;
    ui_->inputEntry->setPlainText(QStringLiteral("Please answer at length."));
    ui_->sendMessage();
    PumpUntil([this] { return server_.waiting() > 0; }, "the request at the reply server");
    Settle();
    const int paintsBefore = paints_->count();
    app_.ResetLongest();
    server_.Release();
    PumpUntil([&] { return ui_->messages.size() == expected; }, "the reply");
    Settle();
    Require(paints_->count() > paintsBefore && ui_->messageList->isAtBottom(), "the reply painted at the bottom");
    return app_.Longest();
  }

  StallMeter& app_;
  ReplyServer& server_;
  TempDir dir_;
  config::Config config_;
  std::unique_ptr<storage::SQLiteStore> store_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<chat::ChatUI> ui_;
  PaintCounter* paints_ = nullptr;
  int sessions_ = 0;
};

std::string SizeName(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta::bench;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options options = ParseOptions(argc, argv, "");
  int qtArgc = 1;
  StallMeter app(qtArgc, argv);
  const int repeats = options.scale.repeats;
  const std::size_t small = 1024;
  const std::vector<std::size_t> sizes =
      options.smoke ? std::vector<std::size_t>{16 * 1024} : std::vector<std::size_t>{100 * 1024, 1 << 20};

  struct Shape {
    const char* name;
    std::string (*make)(std::size_t, Random&);
  };
  const Shape shapes[] = {{"one paragraph", &LongParagraph}, {"log lines", &LogLines}};

  ReplyServer server;
  Probe probe(app, server);
  BareStore bareStore(probe.dir());
  PrintNote(9,
            "rows 9-11 keep the store in memory (/dev/shm): a flush to disk costs the same for every size and "
            "would drown the figures");
  if (StallsInThreadTime()) PrintNote(9, "stalls in rows 9, 10 and 12 are timed in the UI thread's CPU time");
  Random rng(kSeed + 9);
  for (const Shape& shape : shapes) {
    const bool oneParagraph = shape.make == &LongParagraph;
    const std::string base = shape.make(small, rng);
    for (std::size_t size : sizes) {
      const std::string text = shape.make(size, rng);
      Progress("a " + SizeName(size) + " reply (" + shape.name + ") against 1 KiB");
      (void)probe.Run(base, base);
      (void)probe.Run(text, base);
      std::vector<double> arrival[2], resize[2], repaint[2], save[2], bareSave, bareLayout, bareDraw;
      std::uint64_t layouts = 0;
      for (int i = 0; i < repeats; ++i) {
        for (int side = 0; side < 2; ++side) {
          const Figures f = probe.Run(side == 0 ? text : base, base);
          arrival[side].push_back(f.arrival);
          resize[side].push_back(f.resize);
          repaint[side].push_back(f.repaint);
          layouts += f.repaintLayouts;
          save[side].push_back(probe.SaveTime(side == 0 ? text : base));
        }
        bareSave.push_back(bareStore.SaveTime(text));
        if (oneParagraph) {
          const BareParagraph b = MeasureBareParagraph(text, probe.listFont(), probe.textWidth(), probe.viewportSize());
          bareLayout.push_back(b.layout);
          bareDraw.push_back(b.draw);
        }
      }
      const std::string what = SizeName(size) + ", " + shape.name;
      const double small9 = Median(arrival[1]);
      const double arrivalBase = small9 + Median(bareSave) + (oneParagraph ? Median(bareLayout) : 0.0);
      const double resizeBase = oneParagraph ? Median(bareLayout) : Median(resize[1]);
      const double repaintBase = oneParagraph ? Median(bareDraw) : Median(repaint[1]);
      const std::string against = oneParagraph ? " (vs 1 KiB + bare save + bare layout)" : " (vs 1 KiB + bare save)";
      PrintRow({9, "Longest stall, reply of " + what + " arrives" + against, Median(arrival[0]), arrivalBase,
                Unit::kSeconds, Goal::kAtMostTimes, 1.5});
      PrintNote(9, "for " + what + ": the store's SaveMessage of the reply alone " +
                       FormatValue(Median(save[0]), Unit::kSeconds) + ", a bare SQLite save " +
                       FormatValue(Median(bareSave), Unit::kSeconds) +
                       " (1 KiB: " + FormatValue(Median(save[1]), Unit::kSeconds) + ")" +
                       (oneParagraph
                            ? ", a bare whole-paragraph QTextLayout " + FormatValue(Median(bareLayout), Unit::kSeconds)
                            : std::string()));
      PrintRow({10,
                "Longest stall, 10 x 1 px resizes, " + what + " in view" +
                    (oneParagraph ? " (vs bare layout)" : " (vs 1 KiB)"),
                Median(resize[0]), resizeBase, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
      PrintRow({11, "Repaint, two replies of " + what + " in view" + (oneParagraph ? " (vs bare draw)" : " (vs 1 KiB)"),
                Median(repaint[0]), repaintBase, Unit::kSeconds, Goal::kAtMostTimes, 1.5,
                "no layout made (" + std::to_string(layouts) + ")", layouts == 0});
      if (oneParagraph) {
        PrintNote(9, "against the 1 KiB figures, " + what + ": arrival " + FormatRatio(Median(arrival[0]), small9) +
                         ", resize " + FormatRatio(Median(resize[0]), Median(resize[1])) + ", repaint " +
                         FormatRatio(Median(repaint[0]), Median(repaint[1])));
      }
    }
  }

  // The paste: our input in the workspace against a bare editor of the same size.
  QPlainTextEdit bare;
  bare.setLineWrapMode(QPlainTextEdit::NoWrap);
  bare.resize(probe.inputSize());
  bare.show();
  Settle();
  for (const Shape& shape : shapes) {
    for (std::size_t size : sizes) {
      const std::string text = shape.make(size, rng);
      Progress("pasting " + SizeName(size) + " (" + shape.name + ")");
      (void)probe.Paste(text);
      (void)probe.PasteInto(bare, text);
      std::vector<double> ours, theirs;
      for (int i = 0; i < repeats; ++i) {
        ours.push_back(probe.Paste(text));
        theirs.push_back(probe.PasteInto(bare, text));
      }
      PrintRow({12, "Paste " + SizeName(size) + " (" + shape.name + ") into the input (vs bare QPlainTextEdit)",
                Median(ours), Median(theirs), Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    }
  }
  return 0;
}

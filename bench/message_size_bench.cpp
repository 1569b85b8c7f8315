// Rows 9 to 12: what one large message costs the UI thread, with the real workspace (ChatUI in
// a 1200 x 800 window over a real store), offscreen. Messages of 100 KiB and 1 MiB, in two
// shapes (one long paragraph; a log of short lines), each against the same measurement with
// a 1 KiB message of the same shape, measured in turn with it:
//    9  the longest event-loop stall while a reply of that size arrives (from a loopback
//       server, through the reply worker) and is stored, appended and painted;
//   10  the longest stall over 10 one-pixel resizes of the window with it in view;
//   11  a repaint with two such messages in view (and how many blocks it lays out: none);
//   12  pasting it into the input: ours against the same paste into a bare QPlainTextEdit
//       set up like the input (no wrapping), to tell our cost from the widget's own.
#include <httplib.h>

#include <QClipboard>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_ui.h"
#include "chat/message_list_view.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "gui_probe.h"
#include "measure.h"
#include "storage/sqlite_store.h"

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
  PrintNote(9,
            "rows 9-11 keep the store in memory (/dev/shm): a flush to disk costs the same for every size and "
            "would drown the figures");
  if (StallsInThreadTime()) PrintNote(9, "stalls in rows 9, 10 and 12 are timed in the UI thread's CPU time");
  Random rng(kSeed + 9);
  for (const Shape& shape : shapes) {
    const std::string base = shape.make(small, rng);
    for (std::size_t size : sizes) {
      const std::string text = shape.make(size, rng);
      Progress("a " + SizeName(size) + " reply (" + shape.name + ") against 1 KiB");
      (void)probe.Run(base, base);
      (void)probe.Run(text, base);
      std::vector<double> arrival[2], resize[2], repaint[2], save[2];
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
      }
      const std::string what = SizeName(size) + ", " + shape.name;
      PrintRow({9, "Longest stall, reply of " + what + " arrives (vs 1 KiB)", Median(arrival[0]), Median(arrival[1]),
                Unit::kSeconds, Goal::kAtMostTimes, 1.5});
      PrintNote(9,
                "of which the store's SaveMessage of the reply alone (on the UI thread, where every reply is saved): " +
                    FormatValue(Median(save[0]), Unit::kSeconds) + " for " + what + ", " +
                    FormatValue(Median(save[1]), Unit::kSeconds) + " for 1 KiB");
      PrintRow({10, "Longest stall, 10 x 1 px resizes, " + what + " in view (vs 1 KiB)", Median(resize[0]),
                Median(resize[1]), Unit::kSeconds, Goal::kAtMostTimes, 1.5});
      PrintRow({11, "Repaint, two replies of " + what + " in view (vs 1 KiB)", Median(repaint[0]), Median(repaint[1]),
                Unit::kSeconds, Goal::kAtMostTimes, 1.5, "no block laid out (" + std::to_string(layouts) + ")",
                layouts == 0});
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

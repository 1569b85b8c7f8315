/*
 * Drives real Qt widgets through the event loop and reads the outcome from counters: PaintCounter
 * counts paints of a viewport, StallMeter keeps the longest event. A window is settled first; then
 * a count is noted or the meter cleared, the work is started, and events are pumped until a
 * condition holds. WindowFlow and BareList keep their widgets between calls, so later calls
 * measure updates and not start-up, while the two Measure functions set up their own data on each
 * call. The find count runs as plain loops, without the event loop.
 */
#include "search_ui_bench.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "chat/chat_ui.h"
#include "chat/find_matches.h"
#include "chat/message_list_view.h"
#include "chat/search_results_model.h"
#include "config/config.h"
#include "search/index_file.h"
#include "storage/sqlite_store.h"

namespace corvanta::bench {

WindowFlow::WindowFlow(search::SearchEngine& engine)
    : window_(std::make_unique<chat::SearchWindow>(engine, chat::SearchWindow::Opener{}, nullptr)) {
  paints_ = new PaintCounter(window_->results()->viewport());
  // Notes how many paints had happened when the rows were last replaced, so that Type can tell a
  // paint of the new rows from one of the old. The handler reads paints_, which must therefore be
  // set before this connection.
  QObject::connect(window_->model(), &QAbstractItemModel::modelReset, window_.get(), [this] {
    ++resets_;
    paintsAtReset_ = paints_->count();
  });
  window_->present();
  PumpUntil([&] { return window_->isAnswered(); }, "the search window's first listing");
  Settle();
}

WindowFlow::~WindowFlow() = default;

double WindowFlow::Type(const std::string& text, std::vector<std::string>* ids) {
  // A trailing blank on every other call changes the field without changing the query, so
  // each call searches afresh.
  toggle_ = !toggle_;
  // toggle_ starts false, so for "foo" the calls type "foo ", "foo", "foo " in turn.
  const QString typed = QString::fromStdString(text) + (toggle_ ? QStringLiteral(" ") : QString());
  // Read before setText, so that a reset arriving during that call is counted too.
  const int before = resets_;
  const auto start = Clock::now();
  window_->field()->setText(typed);
  // A reset alone is not enough: with 10 paints at the reset, only the 11th can show the new rows.
  // If the model resets again meanwhile, the mark moves and a later paint is needed.
  PumpUntil([&] { return resets_ > before && paints_->count() > paintsAtReset_; }, "the first page painted");
  const double seconds = SecondsSince(start);
  PumpUntil([&] { return window_->isAnswered(); }, "the count after the first page");
  if (ids != nullptr) {
    ids->clear();
    for (const chat::SearchResultRow& row : window_->model()->rows()) ids->push_back(row.messageID);
  }
  return seconds;
}

BareList::BareList() {
  view_.setModel(&model_);
  // Lets the view take one item's size for all rows, so layout need not measure each of them.
  view_.setUniformItemSizes(true);
  view_.resize(640, 400);
  view_.show();
  paints_ = new PaintCounter(view_.viewport());
  Settle();
}

void BareList::Paint(const std::vector<BareRow>& rows) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const BareRow& r : rows) {
    // One line, as the results show it: the start of the text.
    const std::string_view content = std::string_view(r.content).substr(0, 120);
    // The cut at 120 counts bytes, so it may split a UTF-8 character, which then decodes to a
    // replacement character. simplified() turns line breaks into spaces and keeps the row on one
    // line.
    items.push_back(QString::fromStdString(r.title + " · " + r.role + ": ") +
                    QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size())).simplified());
  }
  // Painted through the event loop, as the window's list is: its layout and paint come with it.
  const int before = paints_->count();
  model_.setStringList(items);
  PumpUntilPainted(*paints_, before, "the bare list");
}

StallFigures MeasureBuildStall(StallMeter& app, const std::string& dataDir, const std::string& cacheHome,
                               bool searchWindowOpen, const std::string& query) {
  ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
  auto store = storage::NewSQLiteStore(dataDir);
  Require(store.has_value(), "open the store in " + dataDir);
  // Deletes the index left by an earlier run, or there would be nothing to build. The cache
  // variable must be set by now, and the store open, since its path names the index.
  search::SearchIndex::Remove(
      search::IndexPathFor(search::DefaultCacheFolder(), std::filesystem::canonical((*store)->Path()).string()));

  config::Config config;
  config.APIBaseURL = "http://127.0.0.1:9";
  config.APIKey = "sk-bench";
  StallFigures figures;
  {
    QMainWindow window;
    auto ui = chat::NewChatUI(config, **store, "1.0.1");
    window.setCentralWidget(ui->BuildUI(&window));
    window.resize(1200, 800);
    window.show();
    // The engine comes after the first paint, and starts building at once.
    PumpUntil([&] { return ui->searchEngine() != nullptr; }, "the search engine");
    auto listed = (*store)->ListSessions(1);
    if (listed && !listed->empty()) ui->loadSession(listed->front().ID);
    if (searchWindowOpen) {
      ui->openSearchWindow();
      ui->searchWindow()->field()->setText(QString::fromStdString(query));
    }
    // Something on screen changes all the time: the UI thread paints as it would in use.
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
      ui->messageList->viewport()->update();
      if (searchWindowOpen) ui->searchWindow()->results()->viewport()->update();
    });
    probe.start();
    // What the workspace does once (the session shown, the rows' previews) is not the build's.
    Settle();
    // A bypassed index ends the wait as well, since it may never become ready.
    const auto ready = [&] {
      const auto p = ui->searchEngine()->Progress();
      return p.state == search::IndexProgress::State::kReady || p.state == search::IndexProgress::State::kBypassed;
    };
    app.ResetLongest();
    const auto start = Clock::now();
    PumpUntil(ready, "the index built from nothing");
    figures.buildSeconds = SecondsSince(start);
    figures.building = app.Longest();
    // As long again, the index up to date.
    Settle();
    app.ResetLongest();
    const auto idleStart = Clock::now();
    // A build of 3 s is followed by 3 s idle, one of 0.05 s by 0.2 s.
    const double idleFor = std::max(figures.buildSeconds, 0.2);
    PumpUntil([&] { return SecondsSince(idleStart) >= idleFor; }, "the idle period");
    figures.idle = app.Longest();
    // The probe's handler uses ui, so it stops before ui is destroyed; ui in turn goes before the
    // store it refers to is closed.
    probe.stop();
    ui.reset();
  }
  (void)(*store)->Close();
  return figures;
}

FindFigures MeasureFindCount(const std::vector<std::string>& contents, const std::string& typed, int repeats) {
  std::vector<storage::Message> messages;
  messages.reserve(contents.size());
  for (const std::string& c : contents) messages.push_back({"id", "session", "user", c, {}});
  const QString needle = QString::fromStdString(typed);

  std::size_t oursCount = 0, bareCount = 0;
  const auto ours = [&] {
    // A new finder for each run, so no matches carry over. The furthest possible deadline keeps
    // the search from pausing part way.
    chat::FindMatches finder;
    finder.Start(typed);
    (void)finder.Continue(messages, chat::FindMatches::Clock::time_point::max());
    oursCount = finder.matches().size();
  };
  const auto bare = [&] {
    std::size_t n = 0;
    for (const std::string& c : contents) {
      const QString text = QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size()));
      // Steps past each whole match, so matches don't overlap: "aa" in "aaaa" is found at 0 and 2,
      // which makes two.
      for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
           at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive)) {
        ++n;
      }
    }
    bareCount = n;
  };
  // One untimed run of each checks that both count the same before their times are compared.
  ours();
  bare();
  Require(oursCount == bareCount, "find counts as many matches as indexOf for \"" + typed + "\"");
  std::vector<double> a, b;
  // The two take turns, so a slow spell of the machine tends to fall on both.
  for (int i = 0; i < repeats; ++i) {
    auto t = Clock::now();
    ours();
    a.push_back(SecondsSince(t));
    t = Clock::now();
    bare();
    b.push_back(SecondsSince(t));
  }
  return {Median(a), Median(b), oursCount};
}

}  // namespace corvanta::bench

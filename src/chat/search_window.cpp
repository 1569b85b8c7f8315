/*
 * Runs a query for the field's text and keeps the list, the count label and the progress bar in
 * step with the answers. runQuery starts a new generation and asks for sessions when the text is
 * blank and for messages otherwise; fetchMore asks for later pages under the same generation. The
 * engine's callbacks go through Deliver to the UI thread, where the apply methods drop any answer
 * whose generation is no longer current. present and progressChanged start fresh queries, while
 * hideEvent raises the generation so that late answers change nothing.
 */
#include "chat/search_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "chat/reply_announcer.h"
#include "chat/search_result_delegate.h"
#include "chat/search_results_model.h"
#include "search/query_text.h"

namespace corvanta::chat {
namespace {

constexpr QSize kWindowSize(640, 460);
// While the index is being built, results are searched again at most this often, so the list
// does not change under the user at every progress report.
constexpr qint64 kRefreshWhileBuildingMillis = 1000;

QString FromUTF8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs `apply` with the window on the UI thread, unless the window has gone meanwhile: the
// engine calls back on its worker thread, whenever it is done.
template <class Apply>
void Deliver(const QPointer<SearchWindow>& window, Apply apply) {
  // Posted to the application object rather than the window, which may be gone by the time the
  // engine answers.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [window, apply = std::move(apply)]() mutable {
        // Tested inside the queued call, on the thread where the window lives, so the window
        // cannot go between the test and the use.
        if (window != nullptr) apply(*window);
      },
      Qt::QueuedConnection);
}

// A negative number counts as 0, since the cast to size_t would turn it into a huge one.
QString Grouped(std::int64_t n) {
  return FromUTF8(
      search::CountText(search::SearchCount{static_cast<std::size_t>(std::max<std::int64_t>(0, n)), false}));
}

}  // namespace

QString ResultCountText(const search::SearchCount& count) {
  // A capped count skips the exact wordings here and below, even at 0 or 1, because there may be
  // more matches than it says.
  if (count.count == 0 && !count.capped) return QStringLiteral("No results");
  if (count.count == 1 && !count.capped) return QStringLiteral("1 result");
  return FromUTF8(search::CountText(count)) + QStringLiteral(" results");
}

QString ConversationCountText(std::int64_t count) {
  if (count <= 0) return QStringLiteral("No conversations");
  if (count == 1) return QStringLiteral("1 conversation");
  return Grouped(count) + QStringLiteral(" conversations");
}

SearchWindow::SearchWindow(search::SearchEngine& engine, Opener open, QWidget* parent)
    : QDialog(parent), engine_(engine), open_(std::move(open)) {
  setObjectName(QStringLiteral("searchWindow"));
  setWindowTitle(QStringLiteral("Search Conversations"));
  setModal(false);
  setSizeGripEnabled(true);

  // The widgets are created without a parent; adding them to the layouts below makes them children
  // of the window, which then deletes them.
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setAccessibleName(QStringLiteral("Search conversations"));
  field_->setPlaceholderText(QStringLiteral("Search conversations"));
  field_->setClearButtonEnabled(true);
  field_->installEventFilter(this);

  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("searchCount"));
  count_->setTextFormat(Qt::PlainText);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("searchProgress"));
  progress_->setAccessibleName(QStringLiteral("Indexing conversations"));
  // QProgressBar puts its value and maximum in place of %v and %m, so showProgress has to set real
  // message counts and not a percentage.
  progress_->setFormat(QStringLiteral("%v of %m messages indexed"));
  progress_->setTextVisible(true);
  progress_->hide();

  model_ = new SearchResultsModel(this);
  model_->setFetcher([this] { fetchMore(); });
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("searchResults"));
  list_->setAccessibleName(QStringLiteral("Results"));
  list_->setModel(model_);
  list_->setItemDelegate(new SearchResultDelegate(list_));
  // Lets the view measure one row for all of them. This holds because the delegate's height
  // depends on the font and not on the row's content.
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->installEventFilter(this);
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) openCurrent();
  });
  count_->setBuddy(list_);

  announcer_ = new ReplyAnnouncer(this);
  announcer_->setObjectName(QStringLiteral("searchAnnouncer"));

  auto* status = new QHBoxLayout;
  status->addWidget(count_, 1);
  status->addWidget(progress_, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(field_);
  layout->addLayout(status);
  layout->addWidget(list_, 1);
  setTabOrder(field_, list_);
  resize(kWindowSize);

  // Every change of the text searches at once: the engine drops a search that a newer one
  // supersedes, so there is nothing to wait for and no timer to keep.
  connect(field_, &QLineEdit::textChanged, this, [this] { runQuery(false); });
}

SearchWindow::~SearchWindow() = default;

void SearchWindow::present() {
  // The earlier focus and the position are taken only when the window is about to appear. When it
  // is already open, the focus may be inside it and the user may have moved it.
  if (!isVisible()) {
    QWidget* focus = QApplication::focusWidget();
    focusBefore_ = focus != nullptr && focus->window() != this ? focus : nullptr;
    if (QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
      const QRect frame = over->geometry();
      move(frame.left() + (frame.width() - width()) / 2, frame.top() + frame.height() / 8);
    }
  }
  opened_ = false;
  show();
  raise();
  activateWindow();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
  // Another program (or a restored backup) may have changed the database since the last look.
  engine_.RequestCatchUp();
  showProgress(engine_.Progress());
  runQuery(false);
}

void SearchWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A window hidden with its parent (minimised) comes back as it was.
  if (event->spontaneous()) return;
  engine_.CancelSearch();
  // CancelSearch cannot call back an answer already queued for the UI thread; the new generation
  // makes the apply methods ignore it.
  ++generation_;
  QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  if (over != nullptr && over->isVisible()) over->activateWindow();
  // After a result was opened, the focus stays where the opener left it. focusBefore_ is a
  // QPointer, so a widget destroyed in the meantime reads as null.
  if (!opened_ && focusBefore_ != nullptr && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
    focusBefore_->setFocus(Qt::OtherFocusReason);
  }
  focusBefore_ = nullptr;
}

void SearchWindow::runQuery(bool keepCurrent) {
  // Captured by value in the callbacks below, so that each answer carries the number of the query
  // it belongs to.
  const std::uint64_t generation = ++generation_;
  query_ = field_->text().toStdString();
  countKnown_ = false;
  answered_ = false;
  lastKey_.reset();
  keep_.reset();
  if (keepCurrent) {
    const QModelIndex current = list_->currentIndex();
    if (current.isValid()) {
      const SearchResultRow& row = model_->rows()[static_cast<std::size_t>(current.row())];
      // Kept by its ids and not by its row number, since new matches may move the result to
      // another row.
      keep_.emplace(row.sessionID, row.messageID);
    }
  }
  // Restarted by typed queries as well as refreshes, so the interval in progressChanged runs from
  // the latest query of either kind.
  lastRefresh_.start();
  if (search::IsBlankQuery(query_)) {
    mode_ = Mode::kSessions;
    engine_.CancelSearch();
    // applySessions does not record any progress, so it is noted here for progressChanged to
    // compare with; for messages, applyPage takes it from the page.
    shownProgress_ = engine_.Progress();
    engine_.ListSessions(0, kPageSize, [self = QPointer(this), generation](Result<search::SessionPage> page) {
      Deliver(self, [generation, page = std::move(page)](SearchWindow& w) mutable {
        w.applySessions(generation, true, std::move(page));
      });
    });
    return;
  }
  mode_ = Mode::kMessages;
  engine_.Search(
      search::SearchRequest{query_, kPageSize, std::nullopt, true},
      [self = QPointer(this), generation](search::SearchEngine::Ticket, Result<search::SearchPage> page) {
        Deliver(self, [generation, page = std::move(page)](SearchWindow& w) mutable {
          w.applyPage(generation, true, std::move(page));
        });
      },
      [self = QPointer(this), generation](search::SearchEngine::Ticket, search::SearchCount count) {
        Deliver(self, [generation, count](SearchWindow& w) { w.applyCount(generation, count); });
      });
}

void SearchWindow::fetchMore() {
  const std::uint64_t generation = generation_;
  if (mode_ == Mode::kSessions) {
    // Sessions are paged by offset, so with 50 rows shown the next page starts at 50. Messages are
    // paged by the key of the last hit instead.
    const auto offset = static_cast<std::int64_t>(model_->rows().size());
    engine_.ListSessions(offset, kPageSize, [self = QPointer(this), generation](Result<search::SessionPage> page) {
      Deliver(self, [generation, page = std::move(page)](SearchWindow& w) mutable {
        w.applySessions(generation, false, std::move(page));
      });
    });
    return;
  }
  // A next page supersedes the count of the first when it is still running, so it counts
  // instead (the count is of every match, whatever page asks for it).
  engine_.Search(
      search::SearchRequest{query_, kPageSize, lastKey_, !countKnown_},
      [self = QPointer(this), generation](search::SearchEngine::Ticket, Result<search::SearchPage> page) {
        Deliver(self, [generation, page = std::move(page)](SearchWindow& w) mutable {
          w.applyPage(generation, false, std::move(page));
        });
      },
      [self = QPointer(this), generation](search::SearchEngine::Ticket, search::SearchCount count) {
        Deliver(self, [generation, count](SearchWindow& w) { w.applyCount(generation, count); });
      });
}

void SearchWindow::applyPage(std::uint64_t generation, bool replace, Result<search::SearchPage> page) {
  if (generation != generation_) return;
  if (!page) {
    // Ends the pending request so that the list can ask again; the rows already shown stay.
    model_->fetchFailed();
    answered_ = true;
    setCount(QStringLiteral("Search failed: ") + FromUTF8(page.error().message()), true);
    return;
  }
  // An empty page leaves the key of the last hit received in place.
  if (!page->hits.empty()) lastKey_ = page->hits.back().key;
  shownProgress_ = page->progress;
  std::vector<SearchResultRow> rows = RowsOf(page->hits);
  if (!replace) {
    model_->append(std::move(rows), page->mayHaveMore);
    return;
  }
  model_->replace(std::move(rows), page->mayHaveMore);
  afterReplace();
  // A count that arrived before this page has already put the final text on the label, and the
  // provisional text below must not replace it.
  if (countKnown_) return;
  if (!page->mayHaveMore) {
    // The whole answer is on the page; the count that follows says the same.
    setCount(ResultCountText({model_->rows().size(), false}), false);
  } else {
    // With 50 rows and more to come this reads "50+ results". It is not announced, because
    // applyCount announces the full count and a screen reader would otherwise hear two numbers.
    setCount(Grouped(static_cast<std::int64_t>(model_->rows().size())) + QStringLiteral("+ results"), false);
  }
}

void SearchWindow::applyCount(std::uint64_t generation, search::SearchCount count) {
  if (generation != generation_) return;
  countKnown_ = true;
  answered_ = true;
  setCount(ResultCountText(count), true);
}

void SearchWindow::applySessions(std::uint64_t generation, bool replace, Result<search::SessionPage> page) {
  if (generation != generation_) return;
  if (!page) {
    model_->fetchFailed();
    answered_ = true;
    setCount(QStringLiteral("The conversations could not be listed: ") + FromUTF8(page.error().message()), true);
    return;
  }
  const auto shown = static_cast<std::int64_t>(model_->rows().size());
  // On a replace, the rows now shown are about to go and do not count. On an append, 50 shown and
  // 30 new make 80, and with a total of 80 there is no further page.
  const std::int64_t listed = (replace ? 0 : shown) + static_cast<std::int64_t>(page->sessions.size());
  // An empty page ends the paging even if the total promises more; otherwise the list could keep
  // asking for rows that never come.
  const bool more = !page->sessions.empty() && listed < page->total;
  if (!replace) {
    model_->append(RowsOf(page->sessions), more);
    return;
  }
  model_->replace(RowsOf(page->sessions), more);
  afterReplace();
  // The page brings its own total, so no separate count follows as it does for messages.
  countKnown_ = true;
  answered_ = true;
  setCount(ConversationCountText(page->total), true);
}

// After new rows replaced the old: the result that was current stays current when it is still
// listed, else the first is.
void SearchWindow::afterReplace() {
  int row = model_->rowCount() > 0 ? 0 : -1;
  if (keep_) {
    const int kept = model_->rowOf(keep_->first, keep_->second);
    if (kept >= 0) row = kept;
  }
  // Used for one replacement only; pages appended later leave the current row alone.
  keep_.reset();
  if (row >= 0) {
    list_->setCurrentIndex(model_->index(row, 0));
  } else {
    list_->setCurrentIndex({});
  }
}

void SearchWindow::setCount(const QString& text, bool announce) {
  count_->setText(text);
  count_->setAccessibleName(text);
  // A hidden window updates its label but says nothing.
  if (announce && isVisible()) announcer_->announce(text);
}

void SearchWindow::showProgress(const search::IndexProgress& progress) {
  const bool building = progress.state == search::IndexProgress::State::kBuilding;
  if (building) {
    // A range of int: counts beyond it are shown in proportion.
    const std::int64_t total = std::max<std::int64_t>(1, progress.total);
    // A total of twice INT_MAX gives a scale of 0.5, which halves both the range and the value.
    // The total is at least 1 because a QProgressBar with the range 0 to 0 shows a busy indicator.
    const double scale = total > INT_MAX ? static_cast<double>(INT_MAX) / static_cast<double>(total) : 1.0;
    progress_->setRange(0, static_cast<int>(static_cast<double>(total) * scale));
    // Limited to the total, since QProgressBar ignores a value outside its range.
    progress_->setValue(static_cast<int>(static_cast<double>(std::min(progress.indexed, total)) * scale));
  }
  progress_->setVisible(building);
}

void SearchWindow::progressChanged(const search::IndexProgress& progress) {
  // Nothing is lost by skipping reports while hidden: present reads the progress again and runs a
  // new query.
  if (!isVisible()) return;
  showProgress(progress);
  // Search again when there is more to search in: new messages indexed (a reply arrived, the
  // index is being built) or the index came or went.
  const bool moreToSearch = progress.indexed != shownProgress_.indexed || progress.total != shownProgress_.total ||
                            progress.state != shownProgress_.state;
  if (!moreToSearch) return;
  const bool building = progress.state == search::IndexProgress::State::kBuilding;
  // shownProgress_ is left as it was, so the difference is still there at the next report. A
  // report 400 ms after the last query is passed over, and one after 1000 ms searches again. Once
  // building ends, the limit no longer applies.
  if (building && lastRefresh_.isValid() && lastRefresh_.elapsed() < kRefreshWhileBuildingMillis) return;
  runQuery(true);
}

void SearchWindow::openCurrent() {
  QModelIndex current = list_->currentIndex();
  // With no current result, the first one is opened.
  if (!current.isValid() && model_->rowCount() > 0) current = model_->index(0, 0);
  if (!current.isValid()) return;
  const SearchResultRow& row = model_->rows()[static_cast<std::size_t>(current.row())];
  // Holds copies of the ids, so it stays valid even if the rows are replaced while open_ runs.
  const Target target{row.sessionID, row.messageID, row.match};
  if (!open_ || !open_(target)) {
    setCount(QStringLiteral("The conversation could not be opened."), true);
    return;
  }
  // Set before hide(), because hideEvent runs inside that call and reads it to decide where the
  // focus goes.
  opened_ = true;
  hide();
}

void SearchWindow::moveCurrent(QEvent* keyEvent) {
  const QModelIndex before = list_->currentIndex();
  // Delivered before the call returns, so the current index read next is already the new one.
  QCoreApplication::sendEvent(list_, keyEvent);
  const QModelIndex after = list_->currentIndex();
  // Down on the last row leaves the index unchanged, and the same result is not announced again.
  if (after.isValid() && after != before) {
    announcer_->announce(SpokenResult(model_->rows()[static_cast<std::size_t>(after.row())]));
  }
}

bool SearchWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (watched != field_ && watched != list_)) {
    return QDialog::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      openCurrent();
      // The key ends here, so neither the watched widget nor the dialog acts on it a second time.
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // moveCurrent sends the same event to the list, where it passes through this filter again.
      // Handling it only for the field lets the list act on it and keeps the two from calling each
      // other without end.
      if (watched == field_) {
        moveCurrent(event);
        return true;
      }
      break;
    default:
      break;
  }
  // Other keys go on to the widget as usual. Esc is one of them, and QDialog closes the window on
  // it.
  return QDialog::eventFilter(watched, event);
}

}  // namespace corvanta::chat

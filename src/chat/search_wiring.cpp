// The workspace's side of search: the engine, started after the first paint; the search window
// and the find bar; opening a search result in the workspace.
#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>

#include "chat/chat_ui.h"
#include "chat/find_bar.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/search_window.h"
#include "chat/session_list_model.h"
#include "search/search_engine.h"

namespace corvanta::chat {
namespace {

// Calls `pressed` when the mouse is pressed on the watched widget.
class PressWatcher : public QObject {
 public:
  PressWatcher(QWidget* widget, std::function<void()> pressed) : QObject(widget), pressed_(std::move(pressed)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) pressed_();
    return false;
  }

 private:
  std::function<void()> pressed_;
};

// Makes `row` the view's current row without the view scrolling to it on its own, and without a
// selection, whose colour would hide the mark in the row.
void MakeCurrent(QAbstractItemView* view, int row) {
  QItemSelectionModel* selection = view->selectionModel();
  if (selection == nullptr) return;
  const bool autoScrolls = view->hasAutoScroll();
  view->setAutoScroll(false);
  selection->setCurrentIndex(view->model()->index(row, 0), QItemSelectionModel::Clear);
  view->setAutoScroll(autoScrolls);
}

}  // namespace

SearchWindow* ChatUI::searchWindow() const { return qobject_cast<SearchWindow*>(searchWindow_.data()); }

void ChatUI::noteSaved(const Status& saved) {
  if (!saved || searchEngine_ == nullptr || noteSavedPosted_) return;
  // Told on the next turn of the event loop, once every save of this one is done: the engine's
  // read would otherwise hold the file (with the rollback journal, a reader holds up a writer's
  // commit) while the next save of a batch, a retry that never waits, runs.
  noteSavedPosted_ = true;
  QMetaObject::invokeMethod(
      replyContext_.get(),
      [this] {
        noteSavedPosted_ = false;
        if (searchEngine_ != nullptr) searchEngine_->NoteSaved();
      },
      Qt::QueuedConnection);
}

void ChatUI::stopSearch() {
  delete searchWindow_.data();
  if (findBar_ != nullptr) findBar_->closeBar(false);
  searchEngine_.reset();
  searchStopped_ = true;
}

void ChatUI::startSearch() {
  if (searchEngine_ != nullptr || root_ == nullptr || searchStopped_) return;
  // The engine's callbacks come on its worker; they reach the workspace through the context,
  // which lives as long as this record (and the engine goes before either).
  QObject* context = replyContext_.get();
  search::SearchEngine::Settings settings;
  settings.databasePath = storage.Path();
  settings.onProgress = [this, context](const search::IndexProgress& progress) {
    QMetaObject::invokeMethod(
        context, [this, progress] { searchProgress(progress); }, Qt::QueuedConnection);
  };
  searchEngine_ = std::make_unique<search::SearchEngine>(std::move(settings));

  // The session rows say what they are about.
  if (sessionModel_ == nullptr || sessionModel_->snapshot().empty()) return;
  std::vector<std::string> ids;
  ids.reserve(sessionModel_->snapshot().size());
  for (const storage::Session& s : sessionModel_->snapshot()) ids.push_back(s.ID);
  searchEngine_->FirstUserMessages(std::move(ids),
                                   [this, context](Result<std::vector<std::pair<std::string, std::string>>> previews) {
                                     QMetaObject::invokeMethod(
                                         context,
                                         [this, previews = std::move(previews)] {
                                           if (previews && sessionModel_ != nullptr)
                                             sessionModel_->setPreviews(*previews);
                                         },
                                         Qt::QueuedConnection);
                                   });
}

void ChatUI::searchProgress(const search::IndexProgress& progress) {
  if (SearchWindow* window = searchWindow()) window->progressChanged(progress);
}

void ChatUI::openSearchWindow() {
  startSearch();  // asked for before the first paint came
  if (root_ == nullptr || searchEngine_ == nullptr) return;
  SearchWindow* window = searchWindow();
  if (window == nullptr) {
    window = new SearchWindow(
        *searchEngine_,
        [this](const SearchWindow::Target& target) {
          return openSearchResult(target.sessionID, target.messageID, target.match);
        },
        root_->window());
    searchWindow_ = window;
  }
  window->present();
}

void ChatUI::openFindBar() {
  if (messageList == nullptr || chatColumn_ == nullptr) return;
  if (findBar_ == nullptr) {
    findBar_ = new FindBar(messageList, messages, chatColumn_);
    findBar_->setMarksChanged([this] { marksChanged(); });
  }
  clearResultMark();
  findBar_->openBar();
}

bool ChatUI::openSearchResult(const std::string& sessionID, const std::string& messageID, search::ByteRange match) {
  // The find bar's marks belong to the conversation shown before.
  if (findBar_ != nullptr) findBar_->closeBar(false);
  clearResultMark();
  loadSession(sessionID);
  if (!currentSession || currentSession->ID != sessionID) return false;
  showSessionInList(sessionID);
  if (messageList == nullptr) return true;

  int row = -1;
  if (!messageID.empty()) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].ID == messageID) {
        row = static_cast<int>(i);
        break;
      }
    }
  }
  if (row < 0) {
    // A whole session (or a message no longer there): ready to type into.
    focusInput();
    return true;
  }
  // The message found: current, in view, its match marked, and the focus on it, so that a
  // screen reader reads it and the arrow keys go on from it.
  MakeCurrent(messageList, row);
  messageList->scrollToTextOffset(row, static_cast<qsizetype>(match.begin));
  resultMark_ = ResultMark{row, match};
  if (markWatcher_ == nullptr) markWatcher_ = new PressWatcher(messageList->viewport(), [this] { clearResultMark(); });
  marksChanged();
  messageList->setFocus(Qt::OtherFocusReason);
  return true;
}

void ChatUI::clearResultMark() {
  if (!resultMark_) return;
  resultMark_.reset();
  marksChanged();
}

void ChatUI::marksChanged() {
  if (messageList == nullptr) return;
  if (!highlighting_) {
    // Installed with the first mark: a workspace that never searches draws none.
    highlighting_ = true;
    messageList->setHighlights([this](int row) { return highlightsOf(row); });
    return;
  }
  messageList->updateHighlights();
}

std::vector<TextHighlight> ChatUI::highlightsOf(int row) const {
  if (findBar_ != nullptr && findBar_->isOpen()) return findBar_->highlightsOf(row);
  if (resultMark_ && resultMark_->row == row && resultMark_->range.end > resultMark_->range.begin) {
    return {TextHighlight{static_cast<qsizetype>(resultMark_->range.begin),
                          static_cast<qsizetype>(resultMark_->range.end - resultMark_->range.begin),
                          TextHighlight::Kind::kCurrentMatch}};
  }
  return {};
}

void ChatUI::showSessionInList(const std::string& sessionID) {
  if (sessionList_ == nullptr || sessionModel_ == nullptr || sessionList_->selectionModel() == nullptr) return;
  int row = -1;
  const auto& snapshot = sessionModel_->snapshot();
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    if (snapshot[i].ID == sessionID) {
      row = static_cast<int>(i);
      break;
    }
  }
  // Set first, so the selection handler sees the row as open and does not open it again.
  sessionRowOpen_ = row;
  if (row >= 0) {
    sessionList_->selectionModel()->setCurrentIndex(sessionModel_->index(row, 0), QItemSelectionModel::ClearAndSelect);
  } else {
    sessionList_->selectionModel()->clearSelection();
  }
}

}  // namespace corvanta::chat

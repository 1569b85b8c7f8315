#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "search/search_engine.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;

namespace corvanta::chat {

class ReplyAnnouncer;
class SearchResultsModel;

// The Ctrl+K window: search every stored conversation, or, with an empty field, list every
// stored session. A small non-modal window over the main window (the workspace stays usable
// behind it): the field, the number of results, a progress bar while the index is being
// built, and the results.
//
// Typing never waits for anything: each change of the field posts a search to the engine,
// which supersedes the one before; only answers to the latest search are applied, on the UI
// thread, and none once the window has gone. The engine must outlive the window, which calls it
// until it goes.
//
// Keys: Up/Down and Page Up/Down in the field move through the results, Enter (in the field or
// the list) or a double click opens the current one, Esc closes the window and gives the focus
// back to where it was. A screen reader hears the number of results once it is known, and the
// current result as the field's arrow keys move it (both through a notification, so the focus
// stays in the field).
class SearchWindow : public QDialog {
  Q_OBJECT

 public:
  // What to open: a session, or (messageID not empty) a message of it with its match.
  struct Target {
    std::string sessionID;
    std::string messageID;
    search::ByteRange match;
  };
  // Opens a target; false when it could not be opened (the window then stays).
  using Opener = std::function<bool(const Target&)>;

  // Results are asked for this many at a time.
  static constexpr std::size_t kPageSize = 50;

  SearchWindow(search::SearchEngine& engine, Opener open, QWidget* parent);
  ~SearchWindow() override;

  // Shows the window over its parent with the field focused and its text selected, and
  // searches afresh (the database may have changed since the last time).
  void present();
  // The index's progress, on the UI thread.
  void progressChanged(const search::IndexProgress& progress);

  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] QListView* results() const { return list_; }
  [[nodiscard]] QLabel* countLabel() const { return count_; }
  [[nodiscard]] QProgressBar* progressBar() const { return progress_; }
  [[nodiscard]] SearchResultsModel* model() const { return model_; }
  // True once the answer to the latest query (its first page, and its count) has been shown.
  [[nodiscard]] bool isAnswered() const { return answered_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Mode { kSessions, kMessages };

  // Searches (or lists) for the field's text. `keepCurrent` keeps the current result current
  // when it is still there (a refresh after new messages were indexed).
  void runQuery(bool keepCurrent);
  void fetchMore();
  void applyPage(std::uint64_t generation, bool replace, Result<search::SearchPage> page);
  void applyCount(std::uint64_t generation, search::SearchCount count);
  void applySessions(std::uint64_t generation, bool replace, Result<search::SessionPage> page);
  void afterReplace();
  void setCount(const QString& text, bool announce);
  void showProgress(const search::IndexProgress& progress);
  void openCurrent();
  void moveCurrent(QEvent* keyEvent);

  search::SearchEngine& engine_;
  Opener open_;
  QLineEdit* field_;
  QLabel* count_;
  QProgressBar* progress_;
  QListView* list_;
  SearchResultsModel* model_;
  ReplyAnnouncer* announcer_;

  QPointer<QWidget> focusBefore_;
  bool opened_ = false;  // a result was opened: the focus went there
  Mode mode_ = Mode::kSessions;
  // Bumped by every new query; answers to older ones are dropped.
  std::uint64_t generation_ = 0;
  bool countKnown_ = false;
  bool answered_ = false;
  std::string query_;
  std::optional<search::MessageKey> lastKey_;  // the last hit shown, for the next page
  // The current result before a refresh, to keep it current.
  std::optional<std::pair<std::string, std::string>> keep_;
  // What the results shown were searched in, and when they were last refreshed.
  search::IndexProgress shownProgress_;
  QElapsedTimer lastRefresh_;
};

// "No results", "1 result", "7 results", "1,000+ results".
[[nodiscard]] QString ResultCountText(const search::SearchCount& count);
// "No conversations", "1 conversation", "1,234 conversations".
[[nodiscard]] QString ConversationCountText(std::int64_t count);

}  // namespace corvanta::chat

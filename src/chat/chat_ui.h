#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/message_marks.h"
#include "chat/unsaved_messages.h"
#include "config/config.h"
#include "search/find_text.h"
#include "storage/sqlite_store.h"

class QListView;
class QObject;
class QWidget;
class QPlainTextEdit;
class QTimer;

namespace corvanta::search {
class SearchEngine;
struct IndexProgress;
}  // namespace corvanta::search

namespace corvanta::chat {

// How many sessions the sidebar lists, newest first.
inline constexpr std::int64_t kSessionListLimit = 50;

class MessageListView;
class MessageListModel;
struct TextHighlight;
class ReplyAnnouncer;
class ReplyHandoff;
class FindBar;
class SearchWindow;
class SessionListModel;
struct Conversation;
struct Reply;

// The chat workspace's state for the window's life. `config` and `storage` are lent by the
// shell; the record owns `messages` and its widgets (destroying the record destroys the
// workspace's widgets too, so no callback can outlive it).
struct ChatUI {
  config::Config& config;
  storage::SQLiteStore& storage;
  std::string version;
  std::optional<storage::Session> currentSession;  // without its messages: those are in `messages`
  MessageListView* messageList = nullptr;
  std::vector<storage::Message> messages;
  QPlainTextEdit* inputEntry = nullptr;

  ChatUI(config::Config& config, storage::SQLiteStore& storage, std::string version);
  ~ChatUI();
  ChatUI(const ChatUI&) = delete;
  ChatUI& operator=(const ChatUI&) = delete;

  // Builds the workspace once; `window` parents the About dialog. Returns the root widget.
  QWidget* BuildUI(QWidget* window);

  // The conversation operations behind the controls; UI thread only.
  void createNewSession();
  void loadSession(const std::string& id);
  void sendMessage();

  // Search every conversation (Ctrl+K) and find in the open one (Ctrl+F); UI thread only.
  void openSearchWindow();
  void openFindBar();
  // The engine behind search, made once the workspace has been painted; null before.
  [[nodiscard]] search::SearchEngine* searchEngine() const { return searchEngine_.get(); }
  [[nodiscard]] SearchWindow* searchWindow() const;
  [[nodiscard]] FindBar* findBar() const { return findBar_; }
  // The marks the message list draws on `row`: the find bar's matches while it is open, else
  // the match of the search result opened last.
  [[nodiscard]] std::vector<TextHighlight> highlightsOf(int row) const;
  // For the window's close: one last attempt to save what is still unsaved (never waiting for
  // a lock), then what is left, per session. From then on nothing more is stored; replies still
  // on their way are dropped. Later calls return nothing.
  [[nodiscard]] std::vector<UnsavedMessages::Lost> finishUnsaved();
  // Whether a timed retry of unsaved messages is due: only while any remain (idle stays idle).
  [[nodiscard]] bool retryScheduled() const;

 private:
  QWidget* buildToolbar(QWidget* window);
  QWidget* buildSidebar();
  QWidget* buildChatArea();
  QWidget* buildInputArea();

  // A reply coming back for the send of user message `answered`, made in the session
  // `sessionID` titled `sessionTitle`: stored at once, shown on the next turn of the event loop
  // (showPendingReplies).
  void applyReply(const std::string& sessionID, const std::string& sessionTitle, const std::string& answered,
                  Reply reply);
  // Appends the replies stored but not shown yet, in the order they were stored.
  void showPendingReplies();
  // After every SaveMessage: a message stored is indexed for search.
  void noteSaved(const Status& saved);
  // Every change of `messages` goes through these two, which keep the message list in step.
  void replaceMessages(std::vector<storage::Message> next);
  void appendMessage(storage::Message message);
  // The messages of a session as shown: those stored, and its unsaved ones in their place.
  [[nodiscard]] Result<storage::Session> readSession(const std::string& id);

  // Every save of a message goes through here, first saves and retries alike: what has to
  // follow a successful save follows it here.
  [[nodiscard]] Status saveToStore(const storage::Message& message, storage::SaveAttempt attempt);
  // The first save of a new message, after earlier unsaved ones are retried; a failure keeps
  // the message as unsaved (shown and sent all the same) and marks it.
  void saveNewMessage(const storage::Message& message, const std::string& sessionTitle);
  void retryUnsaved();
  // Runs the retry timer while anything is unsaved, and only then.
  void scheduleRetry();

  // Row marks: a change of a message's marks, shown on its row when its session is shown;
  // all marks of the rows shown after a reset; the list's busy state.
  void setMark(const std::string& messageID, const std::string& sessionID, Mark mark, bool on);
  void showMarkOfRow(int row);
  void showMarks();
  void updateBusy();
  [[nodiscard]] int rowOf(std::string_view messageID) const;

  // Keyboard flow: where focus goes when the workspace appears and after each action.
  void focusInput();
  void setTabOrder(QWidget* send, QWidget* newSession, QWidget* settings, QWidget* about);
  // Context menus of the two lists (copy and export a conversation, search).
  void addContextMenus(QWidget* window);
  void addSearchShortcuts(QWidget* root);
  // The conversation of the session list's row `row`: the open one as shown, another one
  // as stored.
  [[nodiscard]] Result<Conversation> conversationOfSessionRow(int row);

  // Search: the engine, started after the first paint (nothing of it runs before), with the
  // session rows' previews as its first job.
  void startSearch();
  // For the window's close: the search window goes and the engine stops, for good.
  void stopSearch();
  void searchProgress(const search::IndexProgress& progress);
  [[nodiscard]] bool openSearchResult(const std::string& sessionID, const std::string& messageID,
                                      search::ByteRange match);
  // Selects the session's row in the session list without opening it again, or clears the
  // selection when the session is not listed; choosing a row afterwards opens it.
  void showSessionInList(const std::string& sessionID);
  void clearResultMark();
  // The find bar's matches or the opened result's mark changed: the message list redraws them.
  void marksChanged();

  // Replies of the open conversation stored but not shown yet (a reset of `messages`, which
  // reads them from the store, drops them).
  std::vector<storage::Message> pendingReplies_;
  UnsavedMessages unsaved_;
  MessageMarks marks_;
  QTimer* retryTimer_ = nullptr;  // single shot, owned by replyContext_
  bool finished_ = false;         // finishUnsaved has run
  MessageListModel* messageModel_ = nullptr;
  QListView* sessionList_ = nullptr;
  SessionListModel* sessionModel_ = nullptr;
  // The session list's row whose session was opened last through the list (or shown in it),
  // else -1: selecting that row again does not reopen it.
  int sessionRowOpen_ = -1;
  ReplyAnnouncer* announcer_ = nullptr;
  QWidget* chatColumn_ = nullptr;
  FindBar* findBar_ = nullptr;
  QPointer<QWidget> searchWindow_;
  // The match of the search result opened last, marked in its row until the user moves on.
  struct ResultMark {
    int row = -1;
    search::ByteRange range;
  };
  std::optional<ResultMark> resultMark_;
  QObject* markWatcher_ = nullptr;  // clears the mark on a click in the message list
  bool highlighting_ = false;       // the message list asks for the marks
  bool noteSavedPosted_ = false;    // the engine is told of saves on the next turn
  bool searchStopped_ = false;      // the window is closing: no engine any more
  QPointer<QWidget> root_;
  // Lives exactly as long as the record: the target of replies handed back by workers.
  std::unique_ptr<QObject> replyContext_;
  std::shared_ptr<ReplyHandoff> handoff_;
  // Stopped in the destructor before the widgets go (after the search window, which uses it):
  // no search callback runs after that.
  std::unique_ptr<search::SearchEngine> searchEngine_;
};

[[nodiscard]] std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage,
                                                std::string version);

}  // namespace corvanta::chat

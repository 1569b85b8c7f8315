#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "search/find_text.h"
#include "storage/sqlite_store.h"

class QListView;
class QObject;
class QWidget;
class QPlainTextEdit;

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

 private:
  QWidget* buildToolbar(QWidget* window);
  QWidget* buildSidebar();
  QWidget* buildChatArea();
  QWidget* buildInputArea();

  // A reply coming back for a send made in session `sessionID`: stored at once, shown on the
  // next turn of the event loop (showPendingReplies).
  void applyReply(const std::string& sessionID, std::string text);
  // Appends the replies stored but not shown yet, in the order they were stored.
  void showPendingReplies();
  // After every SaveMessage: a message stored is indexed for search.
  void noteSaved(const Status& saved);
  // Every change of `messages` goes through these two, which keep the message list in step.
  void replaceMessages(std::vector<storage::Message> next);
  void appendMessage(storage::Message message);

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
  QPointer<QWidget> root_;
  // Lives exactly as long as the record: the target of replies handed back by workers.
  std::unique_ptr<QObject> replyContext_;
  std::shared_ptr<ReplyHandoff> handoff_;
  // Goes first in the destructor: no search callback runs after it.
  std::unique_ptr<search::SearchEngine> searchEngine_;
};

[[nodiscard]] std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage,
                                                std::string version);

}  // namespace corvanta::chat

#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "storage/sqlite_store.h"

class QListView;
class QObject;
class QWidget;
class QPlainTextEdit;

namespace corvanta::chat {

// How many sessions the sidebar lists, newest first.
inline constexpr std::int64_t kSessionListLimit = 50;

class MessageListView;
class MessageListModel;
class ReplyAnnouncer;
class ReplyHandoff;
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
  // Every change of `messages` goes through these two, which keep the message list in step.
  void replaceMessages(std::vector<storage::Message> next);
  void appendMessage(storage::Message message);

  // Keyboard flow: where focus goes when the workspace appears and after each action.
  void focusInput();
  void setTabOrder(QWidget* send, QWidget* newSession, QWidget* settings, QWidget* about);
  // Context menus of the two lists (copy and export a conversation).
  void addContextMenus(QWidget* window);
  // The conversation of the session list's row `row`: the open one as shown, another one
  // as stored.
  [[nodiscard]] Result<Conversation> conversationOfSessionRow(int row);

  // Replies of the open conversation stored but not shown yet (a reset of `messages`, which
  // reads them from the store, drops them).
  std::vector<storage::Message> pendingReplies_;
  MessageListModel* messageModel_ = nullptr;
  QListView* sessionList_ = nullptr;
  ReplyAnnouncer* announcer_ = nullptr;
  QPointer<QWidget> root_;
  // Lives exactly as long as the record: the target of replies handed back by workers.
  std::unique_ptr<QObject> replyContext_;
  std::shared_ptr<ReplyHandoff> handoff_;
};

[[nodiscard]] std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage,
                                                std::string version);

}  // namespace corvanta::chat

// The conversation flow: new session, open session, send, and applying replies.
#include <QAccessible>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThread>
#include <cstdio>

#include "chat/chat_ui.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/reply_announcer.h"
#include "chat/reply_worker.h"
#include "common/local_time.h"
#include "common/uuid.h"

namespace corvanta::chat {
namespace {

void AssertInGuiThread() {
  Q_ASSERT(QCoreApplication::instance() == nullptr ||
           QThread::currentThread() == QCoreApplication::instance()->thread());
}

// "New Session - 2024-03-05 09:07": local date and time to the minute.
std::string NewSessionTitle(const ZonedTime& now) {
  const CivilTime c = ToCivil(now);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "New Session - %04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute);
  return buffer;
}

// The input exactly as typed. toPlainText() would turn no-break spaces into blanks, so the
// raw text is taken and only the editor's own line separators become line feeds.
std::string TakeInputText(const QPlainTextEdit& entry) {
  QString text = entry.document()->toRawText();
  for (QChar& c : text) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
  }
  return text.toStdString();
}

}  // namespace

void ChatUI::replaceMessages(std::vector<storage::Message> next) {
  pendingReplies_.clear();
  resultMark_.reset();
  if (messageModel_ == nullptr) {
    messages = std::move(next);
    return;
  }
  messageModel_->Replace(std::move(next));
}

void ChatUI::appendMessage(storage::Message message) {
  if (messageModel_ == nullptr) {
    messages.push_back(std::move(message));
    return;
  }
  messageModel_->Append(std::move(message));
  if (messageList != nullptr) messageList->scrollToBottom();
}

void ChatUI::createNewSession() {
  AssertInGuiThread();
  storage::Session session;
  session.ID = NewUUIDv4();
  session.ToolType = "chat";
  const ZonedTime now = NowLocal();
  session.Title = NewSessionTitle(now);
  session.CreatedAt = now;
  session.UpdatedAt = now;
  session.Metadata = storage::Metadata{};
  if (!storage.CreateSession(session)) return;  // nothing changes, nothing is reported
  currentSession = std::move(session);
  replaceMessages({});
}

void ChatUI::loadSession(const std::string& id) {
  AssertInGuiThread();
  auto session = storage.GetSession(id);
  if (!session) return;  // nothing changes, nothing is reported
  std::vector<storage::Message> loaded = std::move(session->Messages);
  session->Messages.clear();
  currentSession = std::move(*session);
  replaceMessages(std::move(loaded));
}

void ChatUI::sendMessage() {
  AssertInGuiThread();
  if (!currentSession) {
    createNewSession();
    // No session could be made: the message has nowhere to go, so it stays in the input.
    if (!currentSession) return;
  }
  if (inputEntry == nullptr) return;
  std::string text = TakeInputText(*inputEntry);
  if (text.empty()) return;

  // Replies already stored come first, here as in the store.
  showPendingReplies();
  storage::Message message{NewUUIDv4(), currentSession->ID, "user", std::move(text), NowLocal()};
  // A message that cannot be stored is shown and sent all the same.
  noteSaved(storage.SaveMessage(message));
  appendMessage(std::move(message));
  inputEntry->clear();

  StartReplyWorker(
      NewReplyJob(config.APIBaseURL, config.APIKey, messages), handoff_,
      [this, sessionID = currentSession->ID](std::string reply) { applyReply(sessionID, std::move(reply)); });
}

void ChatUI::applyReply(const std::string& sessionID, std::string text) {
  AssertInGuiThread();
  // A reply belongs to the conversation it answers, even when the user has moved on to
  // another session; it then shows when that session is opened again.
  storage::Message message{NewUUIDv4(), sessionID, "assistant", std::move(text), NowLocal()};
  noteSaved(storage.SaveMessage(message));
  if (!currentSession || currentSession->ID != sessionID) return;
  // Saving a long reply and laying out its last screenful each take a while: the reply shows
  // on the next turn of the event loop, so that input and paints get their turn in between.
  pendingReplies_.push_back(std::move(message));
  if (pendingReplies_.size() == 1) {
    QMetaObject::invokeMethod(
        replyContext_.get(), [this] { showPendingReplies(); }, Qt::QueuedConnection);
  }
}

void ChatUI::showPendingReplies() {
  AssertInGuiThread();
  std::vector<storage::Message> replies = std::move(pendingReplies_);
  pendingReplies_.clear();
  for (storage::Message& message : replies) {
    // Said aloud wherever the focus is, as the row reads in the list, when assistive
    // technology listens; nobody hears it otherwise, so the text is not even made.
    QString spoken;
    const bool heard = announcer_ != nullptr && QAccessible::isActive();
    if (heard) spoken = SpokenReply(message.Role, message.Content);
    appendMessage(std::move(message));
    if (heard && announcer_ != nullptr) announcer_->Announce(spoken);
  }
}

}  // namespace corvanta::chat

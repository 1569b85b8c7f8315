// The conversation flow: new session, open session, send, and applying replies.
#include <QAccessible>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "chat/chat_ui.h"
#include "chat/message_list_accessible.h"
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
  messageModel_->replace(std::move(next));
  // A reset drops the rows' marks; the messages' own come back with them.
  showMarks();
  updateBusy();
}

void ChatUI::appendMessage(storage::Message message) {
  if (messageModel_ == nullptr) {
    messages.push_back(std::move(message));
    return;
  }
  messageModel_->append(std::move(message));
  showMarkOfRow(static_cast<int>(messages.size()) - 1);
  if (messageList != nullptr) messageList->scrollToBottom();
}

Result<storage::Session> ChatUI::readSession(const std::string& id) {
  Result<storage::Session> session = storage.GetSession(id);
  if (session && !unsaved_.empty()) session->Messages = MergeUnsaved(std::move(session->Messages), unsaved_.Of(id));
  return session;
}

Status ChatUI::saveToStore(const storage::Message& message, storage::SaveAttempt attempt) {
  Status saved = storage.SaveMessage(message, attempt);
  noteSaved(saved);
  return saved;
}

void ChatUI::saveNewMessage(const storage::Message& message, const std::string& sessionTitle) {
  // Earlier ones first, so that the file gets them in the order they were made.
  retryUnsaved();
  if (!saveToStore(message, storage::SaveAttempt::kFirst)) {
    unsaved_.Keep(message, sessionTitle);
    // Not shown yet: its row takes the mark when it is appended.
    marks_.Set(message.ID, message.SessionID, Mark::kNotSaved, true);
  }
  scheduleRetry();
}

void ChatUI::retryUnsaved() {
  if (unsaved_.empty()) return;
  const auto saved =
      unsaved_.RetryAll([this](const storage::Message& m) { return saveToStore(m, storage::SaveAttempt::kRetry); });
  for (const UnsavedMessages::Saved& m : saved) setMark(m.messageID, m.sessionID, Mark::kNotSaved, false);
}

void ChatUI::scheduleRetry() {
  if (unsaved_.empty() || finished_) {
    if (retryTimer_ != nullptr) retryTimer_->stop();
    return;
  }
  if (retryTimer_ == nullptr) {
    retryTimer_ = new QTimer(replyContext_.get());
    retryTimer_->setSingleShot(true);
    QObject::connect(retryTimer_, &QTimer::timeout, replyContext_.get(), [this] {
      retryUnsaved();
      if (!unsaved_.empty()) unsaved_.RetryFailed();
      scheduleRetry();
    });
  }
  if (!retryTimer_->isActive()) retryTimer_->start(unsaved_.NextDelay());
}

bool ChatUI::retryScheduled() const { return retryTimer_ != nullptr && retryTimer_->isActive(); }

std::vector<UnsavedMessages::Lost> ChatUI::finishUnsaved() {
  AssertInGuiThread();
  if (finished_) return {};
  // Search reads the database in short transactions; none may stand in the way of this attempt.
  stopSearch();
  retryUnsaved();
  finished_ = true;
  scheduleRetry();
  // Whatever arrives from now on would be saved after the report was made.
  handoff_->Detach();
  return unsaved_.BySession();
}

int ChatUI::rowOf(std::string_view messageID) const {
  const int shown = messageModel_ != nullptr ? messageModel_->rowCount() : 0;
  // Marks change on recent messages: look from the end.
  for (int row = std::min(shown, static_cast<int>(messages.size())) - 1; row >= 0; --row) {
    if (messages[static_cast<std::size_t>(row)].ID == messageID) return row;
  }
  return -1;
}

void ChatUI::setMark(const std::string& messageID, const std::string& sessionID, Mark mark, bool on) {
  if (!marks_.Set(messageID, sessionID, mark, on)) return;
  if (!currentSession || currentSession->ID != sessionID) return;
  if (const int row = rowOf(messageID); row >= 0) showMarkOfRow(row);
}

void ChatUI::showMarkOfRow(int row) {
  if (messageModel_ == nullptr || row < 0 || row >= static_cast<int>(messages.size())) return;
  const std::string line = marks_.LineOf(messages[static_cast<std::size_t>(row)].ID);
  messageModel_->setMark(row, QString::fromStdString(line));
}

void ChatUI::showMarks() {
  if (marks_.empty()) return;
  for (int row = 0; row < static_cast<int>(messages.size()); ++row) {
    const std::string line = marks_.LineOf(messages[static_cast<std::size_t>(row)].ID);
    if (!line.empty()) messageModel_->setMark(row, QString::fromStdString(line));
  }
}

void ChatUI::updateBusy() {
  SetMessageListBusy(messageList, currentSession && marks_.AnyWaitingIn(currentSession->ID));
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
  auto session = readSession(id);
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
  // A message that cannot be stored is shown and sent all the same, and saved later.
  saveNewMessage(message, currentSession->Title);
  const std::string answered = message.ID;
  marks_.Set(answered, currentSession->ID, Mark::kWaiting, true);
  appendMessage(std::move(message));
  inputEntry->clear();
  updateBusy();

  StartReplyWorker(NewReplyJob(config.APIBaseURL, config.APIKey, messages), handoff_,
                   [this, sessionID = currentSession->ID, title = currentSession->Title, answered](Reply reply) {
                     applyReply(sessionID, title, answered, std::move(reply));
                   });
}

void ChatUI::applyReply(const std::string& sessionID, const std::string& sessionTitle, const std::string& answered,
                        Reply reply) {
  AssertInGuiThread();
  if (finished_) return;  // the window is closing and has reported what it could not save
  // A reply belongs to the conversation it answers, even when the user has moved on to
  // another session; it then shows when that session is opened again.
  storage::Message message{NewUUIDv4(), sessionID, "assistant", std::move(reply.text), NowLocal()};
  if (reply.failed) marks_.Set(message.ID, sessionID, Mark::kRequestFailed, true);
  saveNewMessage(message, sessionTitle);
  setMark(answered, sessionID, Mark::kWaiting, false);
  updateBusy();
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
    if (heard) spoken = SpokenReply(message.Role, message.Content, QString::fromStdString(marks_.LineOf(message.ID)));
    appendMessage(std::move(message));
    if (heard && announcer_ != nullptr) announcer_->announce(spoken);
  }
}

}  // namespace corvanta::chat

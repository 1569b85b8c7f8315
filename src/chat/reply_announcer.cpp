#include "chat/reply_announcer.h"

namespace corvanta::chat {

ReplyAnnouncer::ReplyAnnouncer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("replyAnnouncer"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 0, 0);
  // Hidden until the first announcement, so that nothing is spoken when the workspace opens.
  hide();
}

void ReplyAnnouncer::announce(const QString& text) {
  // Nobody can hear a workspace that is not on screen; showing now would only announce the
  // text later, when the workspace appears.
  if (parentWidget() == nullptr || !parentWidget()->isVisible()) return;
  // Hidden first, so that the show below is a change the bus reports even when the text
  // repeats.
  hide();
  setAccessibleName(text);
  show();
}

QString SpokenReply(std::string_view role, std::string_view content, const QString& mark) {
  std::size_t length = content.size();
  const bool cut = length > kMaxSpokenReplyBytes;
  if (cut) {
    length = kMaxSpokenReplyBytes;
    // Back to the start of the character the limit falls in.
    while (length > 0 && (static_cast<unsigned char>(content[length]) & 0xC0) == 0x80) --length;
  }
  QString spoken = QStringLiteral("[%1]\n").arg(QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size())));
  if (!mark.isEmpty()) spoken += mark + u'\n';
  spoken += QString::fromUtf8(content.data(), static_cast<qsizetype>(length));
  if (cut) spoken += QChar(0x2026);
  return spoken;
}

}  // namespace corvanta::chat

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

void ReplyAnnouncer::Announce(const QString& text) {
  // Nobody can hear a workspace that is not on screen; showing now would only announce the
  // text later, when the workspace appears.
  if (parentWidget() == nullptr || !parentWidget()->isVisible()) return;
  // Hidden first, so that the show below is a change the bus reports even when the text
  // repeats.
  hide();
  setAccessibleName(text);
  show();
}

}  // namespace corvanta::chat

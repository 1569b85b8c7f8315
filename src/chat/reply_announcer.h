#pragma once

#include <QWidget>

namespace corvanta::chat {

// Speaks a text without moving the focus. Qt 6.4 has no announcement event, so this is an
// empty, zero-sized widget that assistive technology sees as a notification: each
// Announce() gives it the text as its accessible name and shows it afresh, which the
// accessibility bus reports as a notification becoming visible, and screen readers speak
// such a notification's text wherever the focus is. It draws nothing and takes no input.
class ReplyAnnouncer : public QWidget {
  Q_OBJECT

 public:
  explicit ReplyAnnouncer(QWidget* parent = nullptr);

  void Announce(const QString& text);
};

}  // namespace corvanta::chat

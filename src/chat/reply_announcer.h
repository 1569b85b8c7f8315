#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <string_view>

namespace corvanta::chat {

// Speaks a text without moving the focus. Qt 6.4 has no announcement event, so this is an
// empty, zero-sized widget that assistive technology sees as a notification: each
// announce() gives it the text as its accessible name and shows it afresh, which the
// accessibility bus reports as a notification becoming visible, and screen readers speak
// such a notification's text wherever the focus is. It draws nothing and takes no input.
class ReplyAnnouncer : public QWidget {
  Q_OBJECT

 public:
  explicit ReplyAnnouncer(QWidget* parent = nullptr);

  void announce(const QString& text);
};

// Spoken texts stop after this many bytes of the reply: a listener who wants more reads the
// row, and a huge reply does not cost the UI thread a conversion of all of it.
inline constexpr std::size_t kMaxSpokenReplyBytes = 4000;

// What is said when a reply arrives: "[role]", the row's mark line when it has one ("request
// failed"), and the content on the next line, as the row reads in the list; a content longer
// than kMaxSpokenReplyBytes is cut at a character boundary and ends in "…".
[[nodiscard]] QString SpokenReply(std::string_view role, std::string_view content, const QString& mark = {});

}  // namespace corvanta::chat

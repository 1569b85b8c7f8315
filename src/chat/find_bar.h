#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <vector>

#include "chat/find_matches.h"
#include "chat/message_list_view.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace corvanta::chat {

class ReplyAnnouncer;

// The Ctrl+F bar: finds the typed text in the open conversation as one literal string,
// case-insensitively, as a browser's find does. It floats over the top trailing corner of the
// message list's viewport, outside any layout. It is a sibling of the list rather than its
// child, because the list's accessible interface has its rows as its only children: a bar
// inside it would be out of a screen reader's reach.
//
// The matches are counted a slice at a time (about 5 ms per turn of the event loop, on a
// zero-timer that stops when every row has been searched), so typing stays responsive in a
// conversation of any length. The current match starts at the first match at or after the top
// of the view, as in a browser; Enter/F3 and Shift+Enter/Shift+F3 move to the next and previous
// match, wrapping around. The current match's row becomes the list's current row (the focus
// stays in the field), reported to assistive technology as the list's active descendant, and
// "n of m" is announced with the line around the match (a screen reader speaks only the
// focused field's surroundings, so the announcement is what it hears). New rows (a send, a reply) are searched as they
// arrive; another conversation closes the bar, since its matches belong to the one it was opened on.
class FindBar : public QFrame {
  Q_OBJECT

 public:
  FindBar(MessageListView* view, const std::vector<storage::Message>& messages, QWidget* parent);

  // Shows the bar, focuses the field with its text selected and finds that text.
  void openBar();
  // Hides the bar and clears its marks; `restoreFocus` gives the focus back to where it was
  // when the bar opened.
  void closeBar(bool restoreFocus = true);
  void next();
  void previous();

  [[nodiscard]] bool isOpen() const { return isVisible(); }
  [[nodiscard]] const FindMatches& matches() const { return matches_; }
  // The index of the current match in matches().matches(), if there is one.
  [[nodiscard]] std::optional<std::size_t> current() const { return current_; }
  [[nodiscard]] bool isCounting() const { return slicer_.isActive(); }
  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] QLabel* countLabel() const { return count_; }

  // The marks of `row` for the message list: every match, the current one as such. None while
  // the bar is closed.
  [[nodiscard]] std::vector<TextHighlight> highlightsOf(int row) const;
  // Called whenever the marks in view change (matches found, the current one moved, the bar
  // closed).
  void setMarksChanged(std::function<void()> changed) { marksChanged_ = std::move(changed); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Move { kNone, kNext, kPrevious };

  void find();
  void step();
  void moveCurrent(Move move);
  // Moves the current match; false when the match wanted has not been found yet (it is then
  // pending).
  bool advance(Move move);
  void showCurrent();
  // Shows "n of m"; `announce` says it, `withMatch` adds where the current match is.
  void updateCount(bool announce, bool withMatch = false);
  [[nodiscard]] bool inView(int firstRow, int lastRow) const;
  void place();
  void marksChanged();

  MessageListView* view_;
  QWidget* viewport_;
  const std::vector<storage::Message>& messages_;
  QLineEdit* field_;
  QLabel* count_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* close_;
  ReplyAnnouncer* announcer_;
  QTimer slicer_;

  FindMatches matches_;
  std::optional<std::size_t> current_;
  // Where the current match is looked for once the text changes: the current match, or the
  // top of the view.
  int originRow_ = 0;
  std::size_t originOffset_ = 0;
  Move pending_ = Move::kNone;  // asked for beyond the matches found so far
  QPointer<QWidget> focusBefore_;
  std::function<void()> marksChanged_;
};

// "No matches", "3 of 12", "3 of 12…" while counting.
[[nodiscard]] QString FindCountText(std::optional<std::size_t> current, std::size_t total, bool counting);

}  // namespace corvanta::chat

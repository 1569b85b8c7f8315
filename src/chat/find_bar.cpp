#include "chat/find_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <utility>

#include "chat/message_list_view.h"
#include "chat/reply_announcer.h"
#include "search/snippet.h"

namespace corvanta::chat {
namespace {

// Work done per turn of the event loop while counting: short enough that a keystroke waits
// no longer than a frame.
constexpr auto kSlice = std::chrono::milliseconds(5);
constexpr int kInset = 6;  // from the viewport's edges

QToolButton* BarButton(const QString& name, const QString& text, const QString& toolTip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(text);
  button->setAccessibleName(toolTip);
  button->setToolTip(toolTip);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

QString FindCountText(std::optional<std::size_t> current, std::size_t total, bool counting) {
  if (total == 0) return counting ? QStringLiteral("Searching…") : QStringLiteral("No matches");
  const QString of =
      QStringLiteral("%1 of %2").arg(current ? QString::number(*current + 1) : QStringLiteral("–")).arg(total);
  return counting ? of + QChar(0x2026) : of;
}

FindBar::FindBar(MessageListView* view, const std::vector<storage::Message>& messages, QWidget* parent)
    : QFrame(parent), view_(view), viewport_(view->viewport()), messages_(messages) {
  setObjectName(QStringLiteral("findBar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);

  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("findField"));
  field_->setAccessibleName(QStringLiteral("Find in conversation"));
  field_->setPlaceholderText(QStringLiteral("Find in conversation"));
  field_->setMinimumWidth(200);
  field_->installEventFilter(this);

  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("findCount"));
  count_->setTextFormat(Qt::PlainText);
  count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("00000 of 00000…")));

  previous_ = BarButton(QStringLiteral("findPrevious"), QStringLiteral("↑"), QStringLiteral("Previous match"));
  next_ = BarButton(QStringLiteral("findNext"), QStringLiteral("↓"), QStringLiteral("Next match"));
  close_ = BarButton(QStringLiteral("findClose"), QStringLiteral("✕"), QStringLiteral("Close find bar"));
  connect(previous_, &QToolButton::clicked, this, &FindBar::previous);
  connect(next_, &QToolButton::clicked, this, &FindBar::next);
  connect(close_, &QToolButton::clicked, this, [this] { closeBar(); });

  announcer_ = new ReplyAnnouncer(this);
  announcer_->setObjectName(QStringLiteral("findAnnouncer"));

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(2);
  layout->addWidget(field_, 1);
  layout->addWidget(count_);
  layout->addWidget(previous_);
  layout->addWidget(next_);
  layout->addWidget(close_);
  setTabOrder(field_, previous_);
  setTabOrder(previous_, next_);
  setTabOrder(next_, close_);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { closeBar(); });

  slicer_.setInterval(0);
  connect(&slicer_, &QTimer::timeout, this, &FindBar::step);
  connect(field_, &QLineEdit::textChanged, this, &FindBar::find);

  // The bar follows the viewport's corner through resizes and the scroll bar coming and going.
  view_->installEventFilter(this);
  viewport_->installEventFilter(this);
  if (QAbstractItemModel* model = view_->model()) {
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
      if (isOpen() && matches_.Active() && !slicer_.isActive()) slicer_.start();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
      if (isOpen()) closeBar(field_->hasFocus() || hasFocus());
    });
  }
  hide();
}

void FindBar::openBar() {
  if (!isOpen()) {
    QWidget* focus = QApplication::focusWidget();
    focusBefore_ = focus != nullptr && !isAncestorOf(focus) ? focus : nullptr;
    place();
    show();
    raise();
    // Find again what the field holds, from the top of the view.
    find();
  }
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void FindBar::closeBar(bool restoreFocus) {
  if (!isOpen()) return;
  const bool hadFocus = isAncestorOf(QApplication::focusWidget());
  slicer_.stop();
  matches_.Restart();
  current_.reset();
  pending_ = Move::kNone;
  hide();
  marksChanged();
  if (restoreFocus && hadFocus) {
    if (focusBefore_ != nullptr && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
      focusBefore_->setFocus(Qt::OtherFocusReason);
    } else {
      view_->setFocus(Qt::OtherFocusReason);
    }
  }
  focusBefore_ = nullptr;
}

void FindBar::find() {
  if (!isOpen()) return;
  // Typing more of a word keeps the search where it was; a new search starts at the top of
  // the view.
  if (current_) {
    const FindMatch& m = matches_.matches()[*current_];
    originRow_ = m.row;
    originOffset_ = m.range.begin;
  } else {
    // The paragraph at the top edge (a row can be a long message, scrolled far into).
    const TextPoint top = view_->geometry().TextAtTop();
    originRow_ = view_->geometry().Count() > 0 ? top.row : 0;
    originOffset_ = 0;
    const std::vector<ParagraphSpan>* spans = view_->geometry().Paragraphs(top.row);
    if (spans != nullptr && top.paragraph >= 0 && top.paragraph < static_cast<int>(spans->size())) {
      originOffset_ = static_cast<std::size_t>((*spans)[static_cast<std::size_t>(top.paragraph)].start);
    }
  }
  current_.reset();
  pending_ = Move::kNone;
  matches_.Start(field_->text().toStdString());
  if (matches_.Active()) {
    slicer_.start();
    step();
  } else {
    slicer_.stop();
    updateCount(false);
    marksChanged();
  }
}

void FindBar::step() {
  const std::size_t before = matches_.matches().size();
  const bool done = matches_.Continue(messages_, FindMatches::Clock::now() + kSlice);
  if (done) slicer_.stop();
  bool moved = false;
  if (current_) {
    // A move asked for beyond the matches found so far, now that more are known.
    if (pending_ != Move::kNone) {
      const Move wanted = std::exchange(pending_, Move::kNone);
      moved = advance(wanted);
    }
  } else {
    // The first match at or after the origin, once the search has passed it; wrapping to the
    // first match when there is none below.
    if (auto at = matches_.FirstAtOrAfter(originRow_, originOffset_)) {
      current_ = at;
    } else if (done && !matches_.matches().empty()) {
      current_ = 0;
    }
    pending_ = Move::kNone;  // the first match found is where the search goes first
    moved = current_.has_value();
  }
  if (moved) showCurrent();
  updateCount(done || moved, moved);
  // Drawn again only when something in view changed: a slice that found matches far above or
  // below costs no paint.
  const auto& all = matches_.matches();
  if (moved || done || (all.size() > before && inView(all[before].row, all.back().row))) marksChanged();
}

bool FindBar::inView(int firstRow, int lastRow) const {
  const QModelIndex top = view_->indexAt(QPoint(0, 0));
  const QModelIndex bottom = view_->indexAt(QPoint(0, view_->viewport()->height() - 1));
  const int from = top.isValid() ? top.row() : 0;
  const int to = bottom.isValid() ? bottom.row() : view_->geometry().Count() - 1;
  return firstRow <= to && lastRow >= from;
}

void FindBar::next() { moveCurrent(Move::kNext); }
void FindBar::previous() { moveCurrent(Move::kPrevious); }

void FindBar::moveCurrent(Move move) {
  if (!isOpen() || !matches_.Active()) return;
  if (!current_) {
    // Nothing found yet: the first match found is where the search goes.
    return;
  }
  if (!advance(move)) return;
  showCurrent();
  updateCount(true, true);
  marksChanged();
}

bool FindBar::advance(Move move) {
  const std::size_t found = matches_.matches().size();
  const bool done = matches_.Done(messages_);
  if (move == Move::kNext) {
    if (*current_ + 1 < found) {
      ++*current_;
    } else if (done) {
      current_ = 0;
    } else {
      pending_ = move;  // the next one has not been found yet
      return false;
    }
  } else {
    if (*current_ > 0) {
      --*current_;
    } else if (done) {
      current_ = found - 1;
    } else {
      pending_ = move;  // the last one is not known until every row has been searched
      return false;
    }
  }
  return true;
}

void FindBar::showCurrent() {
  if (!current_) return;
  const FindMatch& m = matches_.matches()[*current_];
  const QModelIndex index = view_->model()->index(m.row, 0);
  // The match's row becomes the current one, without taking the focus from the field and
  // without a selection, whose colour would hide the marks in the row; the view is moved to
  // the match here, not by the change of the current row.
  if (QItemSelectionModel* selection = view_->selectionModel()) {
    const bool autoScrolls = view_->hasAutoScroll();
    view_->setAutoScroll(false);
    selection->setCurrentIndex(index, QItemSelectionModel::Clear);
    view_->setAutoScroll(autoScrolls);
  }
  if (!view_->viewport()->rect().contains(view_->visualRect(index))) {
    view_->scrollToTextOffset(m.row, static_cast<qsizetype>(m.range.begin));
  }
  // The list's current row (its active descendant) is now the match's.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(view_, QAccessible::ActiveDescendantChanged);
    event.setChild(m.row);
    QAccessible::updateAccessibility(&event);
  }
}

std::vector<TextHighlight> FindBar::highlightsOf(int row) const {
  std::vector<TextHighlight> out;
  if (!isOpen()) return out;
  const std::span<const FindMatch> inRow = matches_.InRow(row);
  out.reserve(inRow.size());
  const FindMatch* current = current_ ? &matches_.matches()[*current_] : nullptr;
  for (const FindMatch& m : inRow) {
    const bool isCurrent = current != nullptr && current->row == m.row && current->range == m.range;
    out.push_back({static_cast<qsizetype>(m.range.begin), static_cast<qsizetype>(m.range.end - m.range.begin),
                   isCurrent ? TextHighlight::Kind::kCurrentMatch : TextHighlight::Kind::kMatch});
  }
  return out;
}

void FindBar::updateCount(bool announce, bool withMatch) {
  const QString text =
      field_->text().isEmpty() ? QString() : FindCountText(current_, matches_.matches().size(), slicer_.isActive());
  count_->setText(text);
  count_->setAccessibleName(text.isEmpty() ? QStringLiteral("Matches") : text);
  if (!announce || text.isEmpty()) return;
  QString spoken = text;
  if (withMatch && current_) {
    // Where the match is, as the list would read it: its row's role and the line around it.
    const FindMatch& m = matches_.matches()[*current_];
    const storage::Message& message = messages_[static_cast<std::size_t>(m.row)];
    const std::string line = search::MakeSnippet(message.Content, m.range).text;
    spoken += QStringLiteral(", [%1] ").arg(QString::fromStdString(message.Role)) +
              QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  }
  announcer_->announce(spoken);
}

void FindBar::marksChanged() {
  if (marksChanged_) marksChanged_();
}

void FindBar::place() {
  QWidget* viewport = view_->viewport();
  const QSize size = sizeHint().boundedTo(QSize(viewport->width() - 2 * kInset, sizeHint().height()));
  const QPoint corner = viewport->mapTo(parentWidget(), QPoint(0, 0));
  const int x = isRightToLeft() ? corner.x() + kInset : corner.x() + viewport->width() - kInset - size.width();
  setGeometry(x, corner.y() + kInset, size.width(), size.height());
  raise();
}

// Looks at the event's type and compares pointers before touching the view: the filter also
// sees the events of the view's own destruction, when it is no longer a whole view.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
      (watched == view_ || watched == viewport_)) {
    if (isOpen()) place();
    return false;
  }
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if ((key->modifiers() & Qt::ShiftModifier) != 0) {
        previous();
      } else {
        next();
      }
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace corvanta::chat

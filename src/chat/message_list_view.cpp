#include "chat/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "chat/message_delegate.h"
#include "chat/message_list_model.h"

namespace corvanta::chat {
namespace {

int ClampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

MessageListView::MessageListView(QWidget* parent) : QAbstractItemView(parent), delegate_(new MessageDelegate(this)) {
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always on: a bar that comes and goes changes the width, which re-wraps every row in
  // view and can flip the bar again.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void MessageListView::setModel(QAbstractItemModel* model) {
  if (model == this->model()) return;
  if (this->model() != nullptr) disconnect(this->model(), nullptr, this, nullptr);
  QAbstractItemView::setModel(model);
  if (model == nullptr) return;
  // Anything but appends and edits re-reads the rows (and drops the measurements).
  const auto reread = [this] {
    readAllRows();
    ensureLayout();
    viewport()->update();
  };
  connect(model, &QAbstractItemModel::rowsRemoved, this, reread);
  connect(model, &QAbstractItemModel::rowsMoved, this, reread);
  connect(model, &QAbstractItemModel::layoutChanged, this, reread);
}

QModelIndex MessageListView::indexOfRow(int row) const { return model()->index(row, 0, rootIndex()); }

std::int64_t MessageListView::topPos() const {
  if (rowCount() == 0) return 0;
  return heights_.Top(anchorRow_) + anchorOffset_;
}

std::int64_t MessageListView::maxTop() const {
  return std::max<std::int64_t>(0, heights_.Total() - viewport()->height());
}

void MessageListView::readAllRows() {
  const int n = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
  stats_.assign(static_cast<std::size_t>(n), QSize());
  for (int row = 0; row < n; ++row) {
    stats_[static_cast<std::size_t>(row)] = indexOfRow(row).data(MessageListModel::kTextStatsRole).toSize();
  }
  delegate_->ClearCache();
  layoutWidth_ = -1;  // the next layout guesses every height afresh
  heights_.Assign(std::vector<int>(static_cast<std::size_t>(n), 1));
  measured_.assign(static_cast<std::size_t>(n), 0);
  anchorRow_ = std::clamp(anchorRow_, 0, std::max(0, n - 1));
}

void MessageListView::measure(int row) {
  auto& done = measured_[static_cast<std::size_t>(row)];
  if (done != 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = QRect(0, 0, layoutWidth_, 0);
  heights_.Set(row, std::max(1, delegate_->sizeHint(option, indexOfRow(row)).height()));
  done = 1;
}

void MessageListView::placeTop(std::int64_t pos) {
  if (rowCount() == 0) {
    anchorRow_ = 0;
    anchorOffset_ = 0;
    return;
  }
  pos = std::clamp<std::int64_t>(pos, 0, std::max<std::int64_t>(0, heights_.Total() - 1));
  anchorRow_ = heights_.RowAt(pos);
  anchorOffset_ = pos - heights_.Top(anchorRow_);
}

void MessageListView::ensureLayout() {
  const int n = rowCount();
  const int width = viewport()->width();
  if (width != layoutWidth_) {
    layoutWidth_ = width;
    const auto guess = delegate_->GuessHeights(layoutWidth_, font());
    std::vector<int> guesses(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) guesses[static_cast<std::size_t>(row)] = guess(stats_[static_cast<std::size_t>(row)]);
    heights_.Assign(std::move(guesses));
    measured_.assign(static_cast<std::size_t>(n), 0);
  }
  if (n == 0) {
    placeTop(0);
    syncScrollBar();
    return;
  }

  const int vh = viewport()->height();
  bool fillFromBottom = stickToBottom_;
  if (!fillFromBottom) {
    anchorRow_ = std::clamp(anchorRow_, 0, n - 1);
    measure(anchorRow_);
    anchorOffset_ = std::clamp<std::int64_t>(anchorOffset_, 0, heights_.Height(anchorRow_) - 1);
    std::int64_t covered = heights_.Height(anchorRow_) - anchorOffset_;
    for (int row = anchorRow_ + 1; row < n && covered < vh; ++row) {
      measure(row);
      covered += heights_.Height(row);
    }
    // The rows end above the bottom edge: we are at the end, so pin it there.
    if (covered < vh) fillFromBottom = true;
  }
  if (fillFromBottom) {
    stickToBottom_ = true;
    std::int64_t covered = 0;
    for (int row = n - 1; row >= 0 && covered < vh; --row) {
      measure(row);
      covered += heights_.Height(row);
    }
    placeTop(maxTop());
  }
  syncScrollBar();
}

void MessageListView::syncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  syncing_ = true;
  bar->setRange(0, ClampToInt(maxTop()));
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
  bar->setValue(ClampToInt(topPos()));
  syncing_ = false;
}

void MessageListView::userScrolledTo(int value) {
  const int n = rowCount();
  if (n == 0) return;
  const std::int64_t delta = value - topPos();
  const int vh = std::max(1, viewport()->height());
  if (delta != 0 && std::abs(delta) <= 2LL * vh) {
    // A step (wheel, arrow, page): measure the rows it passes first so the content moves
    // by exactly `delta`, not by the error of a guessed height.
    if (delta < 0) {
      std::int64_t need = -delta - anchorOffset_;
      for (int row = anchorRow_ - 1; row >= 0 && need > 0; --row) {
        measure(row);
        need -= heights_.Height(row);
      }
    } else {
      std::int64_t need = anchorOffset_ + delta + vh;
      for (int row = anchorRow_; row < n && need > 0; ++row) {
        measure(row);
        need -= heights_.Height(row);
      }
    }
    placeTop(std::clamp<std::int64_t>(topPos() + delta, 0, maxTop()));
  } else {
    // A jump (dragging the thumb): the guessed offsets are good enough to land on.
    placeTop(value);
  }
  stickToBottom_ = topPos() >= maxTop();
}

void MessageListView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  if (!syncing_) {
    userScrolledTo(verticalScrollBar()->value());
    ensureLayout();
  }
  viewport()->update();
  updateEditorGeometries();
}

void MessageListView::updateGeometries() {
  ensureLayout();
  QAbstractItemView::updateGeometries();
}

void MessageListView::reset() {
  QAbstractItemView::reset();
  readAllRows();
  anchorRow_ = 0;
  anchorOffset_ = 0;
  stickToBottom_ = false;
  ensureLayout();
  viewport()->update();
}

void MessageListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent != rootIndex()) return;
  const int old = rowCount();
  if (start != old || layoutWidth_ < 0) {
    readAllRows();
    if (!stickToBottom_ && start <= anchorRow_) anchorRow_ += end - start + 1;
  } else {
    const auto guess = delegate_->GuessHeights(layoutWidth_, font());
    for (int row = start; row <= end; ++row) {
      stats_.push_back(indexOfRow(row).data(MessageListModel::kTextStatsRole).toSize());
      measured_.push_back(0);
      heights_.Append(guess(stats_.back()));
    }
  }
  ensureLayout();
  viewport()->update();
}

void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent() != rootIndex()) return;
  const int last = std::min(bottomRight.row(), rowCount() - 1);
  const auto guess = delegate_->GuessHeights(std::max(layoutWidth_, 1), font());
  for (int row = std::max(0, topLeft.row()); row <= last; ++row) {
    stats_[static_cast<std::size_t>(row)] = indexOfRow(row).data(MessageListModel::kTextStatsRole).toSize();
    measured_[static_cast<std::size_t>(row)] = 0;
    if (layoutWidth_ >= 0) heights_.Set(row, guess(stats_[static_cast<std::size_t>(row)]));
  }
  delegate_->ClearCache();
  ensureLayout();
  viewport()->update();
}

void MessageListView::scrollToBottom() {
  stickToBottom_ = true;
  ensureLayout();
  viewport()->update();
  updateEditorGeometries();
}

void MessageListView::scrollToTop() {
  stickToBottom_ = false;
  anchorRow_ = 0;
  anchorOffset_ = 0;
  ensureLayout();
  viewport()->update();
  updateEditorGeometries();
}

void MessageListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model() || index.row() >= rowCount()) return;
  ensureLayout();
  const int row = index.row();
  measure(row);
  const std::int64_t vh = viewport()->height();
  const std::int64_t h = heights_.Height(row);
  const std::int64_t top = heights_.Top(row);
  const std::int64_t viewTop = topPos();

  // Where the view's top edge should be, relative to the row's top.
  std::int64_t fromRow = viewTop - top;
  switch (hint) {
    case PositionAtTop:
      fromRow = 0;
      break;
    case PositionAtBottom:
      fromRow = h - vh;
      break;
    case PositionAtCenter:
      fromRow = (h - vh) / 2;
      break;
    case EnsureVisible:
    default: {
      const bool whole = top >= viewTop && top + h <= viewTop + vh;
      const bool fillsView = h > vh && top < viewTop + vh && top + h > viewTop;
      if (whole || fillsView) return;
      fromRow = (top < viewTop || h > vh) ? 0 : h - vh;
      break;
    }
  }
  if (fromRow < 0) {
    // Rows above come into view: make their heights real before placing.
    std::int64_t need = -fromRow;
    for (int above = row - 1; above >= 0 && need > 0; --above) {
      measure(above);
      need -= heights_.Height(above);
    }
  }
  placeTop(std::clamp<std::int64_t>(heights_.Top(row) + fromRow, 0, maxTop()));
  stickToBottom_ = topPos() >= maxTop();
  ensureLayout();
  viewport()->update();
  updateEditorGeometries();
}

QRect MessageListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.row() >= rowCount()) {
    return {};
  }
  const std::int64_t y = heights_.Top(index.row()) - topPos();
  return {0, ClampToInt(y), viewport()->width(), heights_.Height(index.row())};
}

QModelIndex MessageListView::indexAt(const QPoint& point) const {
  if (rowCount() == 0 || !viewport()->rect().contains(point)) return {};
  const std::int64_t y = topPos() + point.y();
  if (y < 0 || y >= heights_.Total()) return {};
  return indexOfRow(heights_.RowAt(y));
}

int MessageListView::verticalOffset() const { return ClampToInt(topPos()); }

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers /*modifiers*/) {
  const int n = rowCount();
  if (n == 0) return {};
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  const std::int64_t vh = viewport()->height();
  switch (action) {
    case MoveUp:
    case MovePrevious:
      return indexOfRow(row < 0 ? n - 1 : std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
      return indexOfRow(row < 0 ? 0 : std::min(n - 1, row + 1));
    case MovePageUp:
      return indexOfRow(row < 0 ? 0 : heights_.RowAt(heights_.Top(row) - vh));
    case MovePageDown:
      return indexOfRow(row < 0 ? 0 : heights_.RowAt(heights_.Top(row) + vh));
    case MoveHome:
      return indexOfRow(0);
    case MoveEnd:
      return indexOfRow(n - 1);
    default:
      return current;
  }
}

void MessageListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (rowCount() == 0 || selectionModel() == nullptr) return;
  const QRect r = rect.normalized();
  const int first = heights_.RowAt(topPos() + r.top());
  const int last = heights_.RowAt(topPos() + r.bottom());
  selectionModel()->select(QItemSelection(indexOfRow(first), indexOfRow(last)), command);
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  if (rowCount() == 0) return region;
  // Only the part in view matters; a range of thousands of rows is cut to it first.
  const int firstVisible = heights_.RowAt(topPos());
  const int lastVisible = heights_.RowAt(topPos() + viewport()->height());
  for (const QItemSelectionRange& range : selection) {
    if (range.parent() != rootIndex()) continue;
    const int first = std::max(range.top(), firstVisible);
    const int last = std::min(range.bottom(), lastVisible);
    if (first > last) continue;
    const std::int64_t y0 = heights_.Top(first) - topPos();
    const std::int64_t y1 = heights_.Top(last + 1) - topPos();
    region += QRect(0, ClampToInt(y0), viewport()->width(), ClampToInt(y1 - y0));
  }
  return region;
}

void MessageListView::paintEvent(QPaintEvent* event) {
  ensureLayout();
  const int n = rowCount();
  if (n == 0) return;
  QPainter painter(viewport());
  painter.setClipRect(event->rect());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State baseState = option.state;
  const QModelIndex current = currentIndex();
  const std::int64_t top = topPos();
  const int width = viewport()->width();

  int row = heights_.RowAt(top + event->rect().top());
  std::int64_t y = heights_.Top(row) - top;
  for (; row < n && y <= event->rect().bottom(); ++row) {
    const int h = heights_.Height(row);
    const QModelIndex index = indexOfRow(row);
    option.rect = QRect(0, ClampToInt(y), width, h);
    option.index = index;
    option.state = baseState;
    if (selectionModel() != nullptr && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    delegate_->paint(&painter, option, index);
    y += h;
  }
}

void MessageListView::setCurrentWithoutScrolling(int row) {
  const bool autoScrolls = hasAutoScroll();
  setAutoScroll(false);
  selectionModel()->setCurrentIndex(indexOfRow(row), QItemSelectionModel::ClearAndSelect);
  setAutoScroll(autoScrolls);
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    event->accept();
    return;
  }
  const int n = rowCount();
  if (n > 0 && selectionModel() != nullptr) {
    const QRect current = visualRect(currentIndex());
    const int vh = viewport()->height();
    switch (event->key()) {
      case Qt::Key_PageUp:
      case Qt::Key_PageDown: {
        // Pages move the text by a screenful, so a long reply can be read through; the
        // current row follows to the first row starting in view.
        const bool down = event->key() == Qt::Key_PageDown;
        verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderPageStepAdd
                                                : QAbstractSlider::SliderPageStepSub);
        int row = heights_.RowAt(topPos());
        if (anchorOffset_ > 0 && row + 1 < n && heights_.Top(row + 1) - topPos() < vh) ++row;
        setCurrentWithoutScrolling(row);
        event->accept();
        return;
      }
      case Qt::Key_Home:
        setCurrentWithoutScrolling(0);
        scrollToTop();
        event->accept();
        return;
      case Qt::Key_End:
        setCurrentWithoutScrolling(n - 1);
        scrollToBottom();
        event->accept();
        return;
      case Qt::Key_Down:
        // Within a row taller than the view, arrows scroll through it before moving on.
        if (current.isValid() && current.top() < vh && current.bottom() >= vh) {
          verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
          event->accept();
          return;
        }
        break;
      case Qt::Key_Up:
        if (current.isValid() && current.bottom() >= 0 && current.top() < 0) {
          verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
          event->accept();
          return;
        }
        break;
      default:
        break;
    }
  }
  QAbstractItemView::keyPressEvent(event);
}

void MessageListView::copySelection() const {
  if (model() == nullptr) return;
  QModelIndex index;
  if (selectionModel() != nullptr && selectionModel()->hasSelection()) {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty()) index = rows.first();
  }
  if (!index.isValid()) index = currentIndex();
  if (!index.isValid()) return;
  QApplication::clipboard()->setText(index.data(Qt::DisplayRole).toString());
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (index.isValid() && index != currentIndex()) setCurrentWithoutScrolling(index.row());
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(tr("Copy"));
  copy->setEnabled(index.isValid() || currentIndex().isValid());
  connect(copy, &QAction::triggered, this, [this] { copySelection(); });
  // popup(), not exec(): no nested event loop.
  menu->popup(event->globalPos());
  event->accept();
}

void MessageListView::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    delegate_->ClearCache();
    layoutWidth_ = -1;
    ensureLayout();
    viewport()->update();
  }
}

}  // namespace corvanta::chat

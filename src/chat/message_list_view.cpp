#include "chat/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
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
  // Shown by fitScrollBar() when the rows do not fit; never left to AsNeeded, which would
  // decide on a range we set while laying out.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

// Laid out beyond the edges: a wheel step's worth, so small scrolls find their lines ready.
int MessageListView::layoutMargin() const { return 3 * fontMetrics().lineSpacing(); }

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

MessageRowLayout& MessageListView::openRow(int row) {
  const int fixed = delegate_->FixedHeight(font());
  const int known = measured_[static_cast<std::size_t>(row)] != 0 ? heights_.Height(row) - fixed : -1;
  MessageRowLayout& layout = delegate_->OpenRow(indexOfRow(row), layoutWidth_, font(), known);
  const int height = fixed + layout.ContentHeight();
  const int old = heights_.Height(row);
  if (height != old) {
    // The blocks' estimates add up to the row's guess, so this happens only for a row whose
    // blocks were partly measured and then dropped; keep the anchor's share of the row.
    if (row == anchorRow_ && !stickToBottom_ && old > 0) anchorOffset_ = anchorOffset_ * height / old;
    heights_.Set(row, height);
  }
  return layout;
}

void MessageListView::measureBlock(int row, MessageRowLayout& layout, int block) {
  if (layout.measured[static_cast<std::size_t>(block)] != 0) {
    // In use: keep it for painting.
    (void)delegate_->layouts().Layout(row, layout, block, font(), MessageDelegate::TextOf(indexOfRow(row)));
    return;
  }
  const std::int64_t oldBottom =
      delegate_->ContentTop(font()) + layout.heights.Top(block) + layout.heights.Height(block);
  const int delta = delegate_->layouts().Measure(row, layout, block, font(), MessageDelegate::TextOf(indexOfRow(row)));
  if (delta != 0) {
    // A block wholly above the top edge changed: move the anchor with it, so what is on
    // screen stays where it is.
    if (row == anchorRow_ && !stickToBottom_ && oldBottom <= anchorOffset_) anchorOffset_ += delta;
    heights_.Set(row, heights_.Height(row) + delta);
  }
  if (layout.unmeasured == 0) measured_[static_cast<std::size_t>(row)] = 1;
}

void MessageListView::measureSpan(int row, std::int64_t from, std::int64_t to) {
  MessageRowLayout& layout = openRow(row);
  const int contentTop = delegate_->ContentTop(font());
  const auto blocks = static_cast<int>(layout.blocks.size());
  for (int b = layout.heights.RowAt(std::max<std::int64_t>(0, from - contentTop)); b >= 0 && b < blocks; ++b) {
    if (contentTop + layout.heights.Top(b) >= to) break;
    measureBlock(row, layout, b);
  }
}

std::int64_t MessageListView::measureDown(int row, std::int64_t offset, std::int64_t need) {
  std::int64_t covered = 0;
  for (int r = row; r < rowCount() && covered < need; ++r) {
    const std::int64_t from = r == row ? offset : 0;
    measureSpan(r, from, from + (need - covered));
    covered += heights_.Height(r) - from;
  }
  return covered;
}

std::int64_t MessageListView::measureUp(int row, bool fromAnchor, std::int64_t need) {
  const int contentTop = delegate_->ContentTop(font());
  const int bottomMargin = delegate_->FixedHeight(font()) - contentTop;
  std::int64_t covered = 0;
  for (int r = row; r >= 0 && covered < need; --r) {
    MessageRowLayout& layout = openRow(r);
    const bool atAnchor = fromAnchor && r == row;
    std::int64_t point = heights_.Height(r);
    if (atAnchor) {
      point = anchorOffset_;
    } else {
      covered += bottomMargin;
    }
    const std::int64_t contentPoint = std::clamp<std::int64_t>(point - contentTop, 0, layout.ContentHeight());
    int b = contentPoint > 0 ? layout.heights.RowAt(contentPoint - 1) : -1;
    for (; b >= 0 && covered < need; --b) {
      const std::int64_t top = layout.heights.Top(b);
      measureBlock(r, layout, b);
      const std::int64_t anchorInContent = anchorOffset_ - contentTop;
      const bool holdsAnchor = atAnchor && top + layout.heights.Height(b) > anchorInContent;
      covered += holdsAnchor ? anchorInContent - top : layout.heights.Height(b);
    }
    if (b < 0) covered += atAnchor ? std::min<std::int64_t>(contentTop, anchorOffset_) : contentTop;
  }
  return covered;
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

void MessageListView::rewrap(int width) {
  const int n = rowCount();
  // Where the top edge is, as a block of its row and a share of that block, to put it
  // back once the blocks have their new heights.
  int anchorBlock = -1;
  double shareOfBlock = 0;
  const int contentTop = delegate_->ContentTop(font());
  const int oldRowHeight = n > 0 ? heights_.Height(anchorRow_) : 0;
  if (!stickToBottom_ && n > 0 && layoutWidth_ > 0 && anchorOffset_ >= contentTop) {
    MessageRowLayout* layout = delegate_->layouts().Find(anchorRow_);
    if (layout != nullptr && layout->textWidth == MessageDelegate::TextWidth(layoutWidth_)) {
      const std::int64_t inContent = anchorOffset_ - contentTop;
      if (inContent < layout->ContentHeight()) {
        anchorBlock = layout->heights.RowAt(inContent);
        shareOfBlock = static_cast<double>(inContent - layout->heights.Top(anchorBlock)) /
                       std::max(1, layout->heights.Height(anchorBlock));
      }
    }
  }

  layoutWidth_ = width;
  const auto guess = delegate_->GuessHeights(layoutWidth_, font());
  std::vector<int> guesses(static_cast<std::size_t>(n));
  for (int row = 0; row < n; ++row)
    guesses[static_cast<std::size_t>(row)] = guess(stats_[static_cast<std::size_t>(row)]);
  heights_.Assign(std::move(guesses));
  measured_.assign(static_cast<std::size_t>(n), 0);
  if (n == 0 || stickToBottom_) return;

  if (anchorBlock >= 0) {
    // Re-break the block at the top edge at once, and keep the same share of it there.
    MessageRowLayout& layout = openRow(anchorRow_);
    measureBlock(anchorRow_, layout, anchorBlock);
    anchorOffset_ = contentTop + layout.heights.Top(anchorBlock) +
                    static_cast<std::int64_t>(shareOfBlock * layout.heights.Height(anchorBlock));
  } else if (oldRowHeight > 0 && anchorOffset_ >= contentTop) {
    anchorOffset_ = anchorOffset_ * heights_.Height(anchorRow_) / oldRowHeight;
  }
}

void MessageListView::layoutPass() {
  delegate_->layouts().BeginPass();
  const int width = viewport()->width();
  if (width != layoutWidth_) rewrap(width);
  const int n = rowCount();
  if (n == 0) {
    placeTop(0);
    return;
  }

  const std::int64_t vh = viewport()->height();
  const std::int64_t margin = layoutMargin();
  if (!stickToBottom_) {
    anchorRow_ = std::clamp(anchorRow_, 0, n - 1);
    (void)openRow(anchorRow_);
    anchorOffset_ = std::clamp<std::int64_t>(anchorOffset_, 0, heights_.Height(anchorRow_) - 1);
    (void)measureUp(anchorRow_, true, margin);
    // The block at the top edge may have turned out shorter than the offset into it.
    placeTop(topPos());
    // The rows end above the bottom edge: we are at the end, so pin it there.
    if (measureDown(anchorRow_, anchorOffset_, vh + margin) < vh) stickToBottom_ = true;
  }
  if (stickToBottom_) {
    (void)measureUp(n - 1, false, vh + margin);
    placeTop(maxTop());
  }
}

bool MessageListView::fitScrollBar() {
  // Decided on the rows at the current width: with the bar shown the rows are narrower and
  // no shorter, so a bar shown because they did not fit stays, and one hidden because they
  // fit stays hidden; the decision cannot flip back and forth.
  const Qt::ScrollBarPolicy wanted =
      heights_.Total() > viewport()->height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (verticalScrollBarPolicy() == wanted) return false;
  setVerticalScrollBarPolicy(wanted);
  return true;
}

void MessageListView::ensureLayout() {
  if (laying_) return;
  laying_ = true;
  layoutPass();
  // Showing or hiding the bar changes the width: lay out again at the new one.
  for (int tries = 0; tries < 2 && fitScrollBar(); ++tries) layoutPass();
  syncScrollBar();
  laying_ = false;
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
  if (rowCount() == 0) return;
  const std::int64_t delta = value - topPos();
  const std::int64_t vh = std::max(1, viewport()->height());
  if (delta != 0 && std::abs(delta) <= 2 * vh) {
    // A step (wheel, arrow, page): make real what it passes first, so the content moves by
    // exactly `delta`, not by the error of a guessed height.
    if (delta < 0) {
      (void)measureUp(anchorRow_, true, -delta);
    } else {
      (void)measureDown(anchorRow_, anchorOffset_, delta + vh);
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
    delegate_->layouts().BeginPass();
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

void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent() != rootIndex()) return;
  const int last = std::min(bottomRight.row(), rowCount() - 1);
  const auto guess = delegate_->GuessHeights(std::max(layoutWidth_, 1), font());
  for (int row = std::max(0, topLeft.row()); row <= last; ++row) {
    stats_[static_cast<std::size_t>(row)] = indexOfRow(row).data(MessageListModel::kTextStatsRole).toSize();
    measured_[static_cast<std::size_t>(row)] = 0;
    delegate_->layouts().Forget(row);
    if (layoutWidth_ >= 0) heights_.Set(row, guess(stats_[static_cast<std::size_t>(row)]));
  }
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
  delegate_->layouts().BeginPass();
  const int row = index.row();
  const std::int64_t vh = viewport()->height();
  if (hint == EnsureVisible) {
    const std::int64_t top = heights_.Top(row);
    const std::int64_t h = heights_.Height(row);
    const std::int64_t viewTop = topPos();
    const bool whole = top >= viewTop && top + h <= viewTop + vh;
    const bool fillsView = h > vh && top < viewTop + vh && top + h > viewTop;
    if (whole || fillsView) return;
    hint = (top < viewTop || h > vh) ? PositionAtTop : PositionAtBottom;
  }
  stickToBottom_ = false;
  switch (hint) {
    case PositionAtBottom:
      // Make real what will be in view above the row's end before placing by it.
      (void)measureUp(row, false, vh);
      placeTop(heights_.Top(row) + heights_.Height(row) - vh);
      break;
    case PositionAtCenter: {
      const std::int64_t h = heights_.Height(row);
      if (h < vh) (void)measureUp(row, false, h + (vh - h) / 2);
      placeTop(heights_.Top(row) + (heights_.Height(row) - vh) / 2);
      break;
    }
    case PositionAtTop:
    default:
      placeTop(heights_.Top(row));
      break;
  }
  placeTop(std::clamp<std::int64_t>(topPos(), 0, maxTop()));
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

int MessageListView::firstRowInView() const {
  if (stickToBottom_) return rowCount() - 1;  // the newest message, which is in view
  int row = heights_.RowAt(topPos());
  // A row scrolled partly past the top edge is not the first one the user sees whole.
  if (anchorOffset_ > 0 && row + 1 < rowCount() && heights_.Top(row + 1) - topPos() < viewport()->height()) ++row;
  return row;
}

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers /*modifiers*/) {
  const int n = rowCount();
  if (n == 0) return {};
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  const std::int64_t vh = viewport()->height();
  switch (action) {
    case MoveUp:
    case MovePrevious:
      return indexOfRow(row < 0 ? firstRowInView() : std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
      // Without a current row (e.g. when focus arrives), the first one the user sees.
      return indexOfRow(row < 0 ? firstRowInView() : std::min(n - 1, row + 1));
    case MovePageUp:
      return indexOfRow(row < 0 ? firstRowInView() : heights_.RowAt(heights_.Top(row) - vh));
    case MovePageDown:
      return indexOfRow(row < 0 ? firstRowInView() : heights_.RowAt(heights_.Top(row) + vh));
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
  // Painting only draws: the rows in view were laid out when they changed, came into view
  // or the view was resized. A width we have not laid out for yet (a resize still on its
  // way) gets a layout soon after, not here.
  if (layoutWidth_ != viewport()->width()) scheduleDelayedItemsLayout();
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
  Q_EMIT contextMenuAboutToShow(menu, index);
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

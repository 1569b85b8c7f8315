#include "chat/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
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

// Rows the highlight mapping is kept for before it starts again (a few screens).
constexpr std::size_t kMaxMappedRows = 256;

}  // namespace

MessageListView::MessageListView(QWidget* parent)
    : QAbstractItemView(parent),
      delegate_(new MessageDelegate(this)),
      text_([this](int row) { return indexOfRow(row).data(MessageListModel::kContentBytesRole).toByteArray(); }),
      geometry_(text_) {
  delegate_->setContent({&geometry_, &text_, [this](int row, int paragraph) { return formatsFor(row, paragraph); }});
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Shown by fitScrollBar() when the rows do not fit; never left to AsNeeded, which would
  // decide on a range we set while laying out.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_.SetFont(font());
}

MessageListView::~MessageListView() = default;

void MessageListView::setModel(QAbstractItemModel* model) {
  if (model == this->model()) return;
  if (this->model() != nullptr) disconnect(this->model(), nullptr, this, nullptr);
  QAbstractItemView::setModel(model);
  if (model == nullptr) return;
  // Anything but appends and edits re-reads the rows (and drops the measurements).
  const auto reread = [this] {
    readAllRows();
    changed();
  };
  connect(model, &QAbstractItemModel::rowsRemoved, this, reread);
  connect(model, &QAbstractItemModel::rowsMoved, this, reread);
  connect(model, &QAbstractItemModel::layoutChanged, this, reread);
}

QModelIndex MessageListView::indexOfRow(int row) const { return model()->index(row, 0, rootIndex()); }

TextStats MessageListView::statsOf(int row) const {
  return indexOfRow(row).data(MessageListModel::kTextStatsRole).value<TextStats>();
}

bool MessageListView::hasMark(int row) const {
  return !indexOfRow(row).data(MessageListModel::kMarkRole).toString().isEmpty();
}

void MessageListView::readAllRows() {
  // Keeps the place (the row at the top, or the bottom) where the rows allow.
  const bool stuck = geometry_.IsStuckToBottom();
  const int anchorRow = geometry_.AnchorRow();
  const int n = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
  std::vector<TextStats> stats(static_cast<std::size_t>(n));
  for (int row = 0; row < n; ++row) stats[static_cast<std::size_t>(row)] = statsOf(row);
  text_.Clear();
  mappedHighlights_.clear();
  geometry_.Reset(std::move(stats));
  for (int row = 0; row < n; ++row) {
    if (hasMark(row)) geometry_.SetMark(row, true);
  }
  if (stuck) {
    geometry_.StickToBottom();
  } else if (n > 0) {
    geometry_.ShowRow(std::clamp(anchorRow, 0, n - 1), RowPlacement::kTop);
  }
}

// Laid out beyond the edges: a wheel step's worth, so small scrolls find their lines ready.
void MessageListView::beginPass() {
  geometry_.BeginPass();
  text_.BeginPass();
  geometry_.SetMetrics(MessageDelegate::metricsFor(viewport()->width(), font()));
  geometry_.SetViewport(viewport()->height(), 3 * fontMetrics().lineSpacing());
}

void MessageListView::layoutPass() {
  beginPass();
  geometry_.Layout();
  prepareVisible();
}

void MessageListView::prepareVisible() {
  // Painting only draws: the layouts of the lines in view are made here.
  const std::int64_t top = geometry_.Top();
  const std::int64_t bottom = top + viewport()->height();
  const int textWidth = geometry_.metrics().textWidth;
  for (int row = geometry_.RowAt(top); row >= 0 && row < rowCount() && geometry_.RowTop(row) < bottom; ++row) {
    const std::int64_t rowTop = geometry_.RowTop(row);
    (void)geometry_.VisitLines(row, top - rowTop, bottom - rowTop,
                               [&](int, const ParagraphSpan& span, const ParagraphLines& lines, int first, int last,
                                   std::int64_t) { text_.Prepare(row, span, lines, first, last, textWidth); });
  }
}

bool MessageListView::fitScrollBar() {
  // Decided on the rows at the current width: with the bar shown the rows are narrower and
  // no shorter, so a bar shown because they did not fit stays, and one hidden because they
  // fit stays hidden; the decision cannot flip back and forth.
  const Qt::ScrollBarPolicy wanted =
      geometry_.Total() > viewport()->height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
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

void MessageListView::changed() {
  ensureLayout();
  viewport()->update();
  updateEditorGeometries();
}

void MessageListView::syncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  syncing_ = true;
  bar->setRange(0, ClampToInt(geometry_.MaxTop()));
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
  bar->setValue(ClampToInt(geometry_.Top()));
  syncing_ = false;
}

void MessageListView::userScrolledTo(int value) {
  if (rowCount() == 0) return;
  const std::int64_t delta = value - geometry_.Top();
  const std::int64_t vh = std::max(1, viewport()->height());
  if (delta != 0 && std::abs(delta) <= 2 * vh) {
    geometry_.ScrollBy(delta);
  } else if (delta != 0) {
    // A jump (dragging the thumb): the guessed offsets are good enough to land on.
    geometry_.PlaceTop(value);
    if (value >= verticalScrollBar()->maximum()) geometry_.StickToBottom();
  }
}

void MessageListView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  if (!syncing_) {
    beginPass();
    userScrolledTo(verticalScrollBar()->value());
    ensureLayout();
  }
  viewport()->update();
  updateEditorGeometries();
}

void MessageListView::updateGeometries() {
  if (!laying_ && geometry_.metrics().textWidth != MessageDelegate::textWidth(viewport()->width())) {
    // A new width is laid out once the resize is over, still before the next paint (posted
    // at low priority): a splitter sizes its panes twice in one go, and a long paragraph costs
    // a whole layout at each width.
    if (!relayoutPosted_) {
      relayoutPosted_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            relayoutPosted_ = false;
            changed();
          },
          Qt::QueuedConnection);
    }
  } else {
    ensureLayout();
  }
  QAbstractItemView::updateGeometries();
}

void MessageListView::reset() {
  QAbstractItemView::reset();
  readAllRows();
  geometry_.ScrollToTop();
  changed();
}

void MessageListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent != rootIndex()) return;
  if (start != rowCount()) {
    const int anchor = geometry_.AnchorRow();
    readAllRows();
    if (!geometry_.IsStuckToBottom() && start <= anchor) {
      geometry_.ShowRow(std::min(anchor + end - start + 1, rowCount() - 1), RowPlacement::kTop);
    }
  } else {
    for (int row = start; row <= end; ++row) geometry_.Append(statsOf(row), hasMark(row));
  }
  changed();
}

void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent() != rootIndex()) return;
  const int last = std::min(bottomRight.row(), rowCount() - 1);
  // A mark changes the row's fixed part only: its measured text stays.
  const bool onlyMark = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(),
                                                        [](int role) { return role == MessageListModel::kMarkRole; });
  for (int row = std::max(0, topLeft.row()); row <= last; ++row) {
    geometry_.SetMark(row, hasMark(row));
    if (onlyMark) continue;
    text_.Forget(row);
    mappedHighlights_.erase(row);
    geometry_.ContentChanged(row, statsOf(row));
  }
  changed();
}

void MessageListView::scrollToBottom() {
  geometry_.StickToBottom();
  changed();
}

void MessageListView::scrollToTop() {
  geometry_.ScrollToTop();
  changed();
}

void MessageListView::scrollToTextOffset(int row, qsizetype utf8Offset) {
  if (row < 0 || row >= rowCount()) return;
  ensureLayout();
  beginPass();
  (void)geometry_.ScrollToTextOffset(row, utf8Offset);
  changed();
}

void MessageListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model() || index.row() >= rowCount()) return;
  ensureLayout();
  beginPass();
  RowPlacement placement = RowPlacement::kEnsureVisible;
  if (hint == PositionAtTop) placement = RowPlacement::kTop;
  if (hint == PositionAtBottom) placement = RowPlacement::kBottom;
  if (hint == PositionAtCenter) placement = RowPlacement::kCenter;
  geometry_.ShowRow(index.row(), placement);
  changed();
}

void MessageListView::setHighlights(std::function<std::vector<TextHighlight>(int row)> provider) {
  highlights_ = std::move(provider);
  updateHighlights();
}

void MessageListView::updateHighlights() {
  mappedHighlights_.clear();
  viewport()->update();
}

QList<ParagraphFormat> MessageListView::formatsFor(int row, int paragraph) {
  if (!highlights_) return {};
  auto it = mappedHighlights_.find(row);
  if (it == mappedHighlights_.end()) {
    if (mappedHighlights_.size() >= kMaxMappedRows) mappedHighlights_.clear();
    std::vector<std::pair<int, ParagraphFormat>> mapped;
    const std::vector<ParagraphSpan>* spans = geometry_.Paragraphs(row);
    if (spans != nullptr) {
      QTextCharFormat match;
      QColor soft = palette().color(QPalette::Highlight);
      soft.setAlphaF(0.35F);
      match.setBackground(soft);
      QTextCharFormat current;
      current.setBackground(palette().color(QPalette::Highlight));
      current.setForeground(palette().color(QPalette::HighlightedText));
      for (const TextHighlight& h : highlights_(row)) {
        if (h.length <= 0) continue;
        const std::int64_t end = h.start + h.length;
        // A range may run over paragraph ends: each paragraph gets its part.
        auto p = std::upper_bound(spans->begin(), spans->end(), static_cast<std::int64_t>(h.start),
                                  [](std::int64_t offset, const ParagraphSpan& s) { return offset < s.start; });
        for (p = p == spans->begin() ? p : std::prev(p); p != spans->end() && p->start < end; ++p) {
          const std::int64_t from = std::max<std::int64_t>(h.start, p->start) - p->start;
          const std::int64_t to = std::min<std::int64_t>(end, p->start + p->length) - p->start;
          if (to <= from) continue;
          ParagraphFormat f;
          f.start = text_.PositionOf(row, *p, from);
          f.end = text_.PositionOf(row, *p, to);
          f.format = h.kind == TextHighlight::Kind::kCurrentMatch ? current : match;
          mapped.emplace_back(static_cast<int>(p - spans->begin()), f);
        }
      }
    }
    it = mappedHighlights_.emplace(row, std::move(mapped)).first;
  }
  QList<ParagraphFormat> out;
  for (const auto& [p, f] : it->second) {
    if (p == paragraph) out.append(f);
  }
  return out;
}

QRect MessageListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.row() >= rowCount()) {
    return {};
  }
  const std::int64_t y = geometry_.RowTop(index.row()) - geometry_.Top();
  return {0, ClampToInt(y), viewport()->width(), geometry_.RowHeight(index.row())};
}

QModelIndex MessageListView::indexAt(const QPoint& point) const {
  if (rowCount() == 0 || !viewport()->rect().contains(point)) return {};
  const std::int64_t y = geometry_.Top() + point.y();
  if (y < 0 || y >= geometry_.Total()) return {};
  return indexOfRow(geometry_.RowAt(y));
}

int MessageListView::verticalOffset() const { return ClampToInt(geometry_.Top()); }

int MessageListView::firstRowInView() const {
  if (geometry_.IsStuckToBottom()) return rowCount() - 1;  // the newest message, which is in view
  const std::int64_t top = geometry_.Top();
  int row = geometry_.RowAt(top);
  // A row scrolled partly past the top edge is not the first one the user sees whole.
  if (geometry_.RowTop(row) < top && row + 1 < rowCount() && geometry_.RowTop(row + 1) - top < viewport()->height()) {
    ++row;
  }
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
      return indexOfRow(row < 0 ? firstRowInView() : geometry_.RowAt(geometry_.RowTop(row) - vh));
    case MovePageDown:
      return indexOfRow(row < 0 ? firstRowInView() : geometry_.RowAt(geometry_.RowTop(row) + vh));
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
  const int first = geometry_.RowAt(geometry_.Top() + r.top());
  const int last = geometry_.RowAt(geometry_.Top() + r.bottom());
  selectionModel()->select(QItemSelection(indexOfRow(first), indexOfRow(last)), command);
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  if (rowCount() == 0) return region;
  // Only the part in view matters; a range of thousands of rows is cut to it first.
  const std::int64_t top = geometry_.Top();
  const int firstVisible = geometry_.RowAt(top);
  const int lastVisible = geometry_.RowAt(top + viewport()->height());
  for (const QItemSelectionRange& range : selection) {
    if (range.parent() != rootIndex()) continue;
    const int first = std::max(range.top(), firstVisible);
    const int last = std::min(range.bottom(), lastVisible);
    if (first > last) continue;
    const std::int64_t y0 = geometry_.RowTop(first) - top;
    const std::int64_t y1 = geometry_.RowTop(last + 1) - top;
    region += QRect(0, ClampToInt(y0), viewport()->width(), ClampToInt(y1 - y0));
  }
  return region;
}

void MessageListView::paintEvent(QPaintEvent* event) {
  // Painting only draws: the rows in view were laid out when they changed, came into view
  // or the view was resized. A width we have not laid out for yet (a resize still on its
  // way) gets a layout soon after, not here.
  if (geometry_.metrics().textWidth != MessageDelegate::textWidth(viewport()->width())) scheduleDelayedItemsLayout();
  const int n = rowCount();
  if (n == 0) return;
  QPainter painter(viewport());
  painter.setClipRect(event->rect());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State baseState = option.state;
  const QModelIndex current = currentIndex();
  const std::int64_t top = geometry_.Top();
  const int width = viewport()->width();

  int row = geometry_.RowAt(top + event->rect().top());
  std::int64_t y = geometry_.RowTop(row) - top;
  for (; row < n && y <= event->rect().bottom(); ++row) {
    const int h = geometry_.RowHeight(row);
    const QModelIndex index = indexOfRow(row);
    option.rect = QRect(0, ClampToInt(y), width, h);
    option.index = index;
    option.state = baseState;
    if (selectionModel() != nullptr && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    delegate_->paint(&painter, option, index);
    painter.setClipRect(event->rect());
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
        const std::int64_t top = geometry_.Top();
        int row = geometry_.RowAt(top);
        if (geometry_.RowTop(row) < top && row + 1 < n && geometry_.RowTop(row + 1) - top < vh) ++row;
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

void MessageListView::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    text_.SetFont(font());
    geometry_.ForgetMeasurements();
    changed();
  }
}

}  // namespace corvanta::chat

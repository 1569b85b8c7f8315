#pragma once

#include <QAbstractItemView>
#include <cstdint>
#include <vector>

#include "chat/row_heights.h"

class QMenu;

namespace corvanta::chat {

class MessageDelegate;
struct MessageRowLayout;

// A list of variable-height rows that lays out only what it shows. A QListView measures
// every row on each layout and each width change; here rows start with a guessed height
// (from their text statistics), and a message is cut into blocks (paragraphs, long ones in
// pieces) that are laid out only when they come into view: the last screenful of a
// megabyte reply costs what a screenful of short messages costs. Heights are kept per
// width. The scroll position is kept as a row plus an offset into it, corrected whenever a
// guessed height above it becomes real, so nothing on screen moves when that happens, and
// the view can stay pinned to its last row across new rows and resizes.
//
// Layout happens in the model's signal handlers, on resizes (updateGeometries) and on
// scrolling; painting only draws. The vertical scroll bar shows only when the rows do not
// fit.
class MessageListView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit MessageListView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;

  // Shows the last row wholly at the bottom edge and stays there, through new rows and
  // resizes, until the user scrolls away.
  void scrollToBottom();
  void scrollToTop();
  [[nodiscard]] bool isAtBottom() const { return stickToBottom_; }

  [[nodiscard]] MessageDelegate* messageDelegate() const { return delegate_; }
  // Puts the selected message's text (else the current one's) on the clipboard.
  void copySelection() const;

 Q_SIGNALS:
  // The context menu is about to show, holding the view's own "Copy": receivers may add
  // actions to it (parented to `menu`, which deletes itself once closed). `index` is the
  // row it was opened on, invalid over empty space.
  void contextMenuAboutToShow(QMenu* menu, const QModelIndex& index);

 public Q_SLOTS:
  void reset() override;

 protected Q_SLOTS:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void updateGeometries() override;

 protected:
  [[nodiscard]] QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  [[nodiscard]] int horizontalOffset() const override { return 0; }
  [[nodiscard]] int verticalOffset() const override;
  [[nodiscard]] bool isIndexHidden(const QModelIndex& /*index*/) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;

  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  [[nodiscard]] int rowCount() const { return heights_.Count(); }
  [[nodiscard]] QModelIndex indexOfRow(int row) const;
  [[nodiscard]] std::int64_t topPos() const;
  [[nodiscard]] std::int64_t maxTop() const;
  [[nodiscard]] int layoutMargin() const;
  void readAllRows();

  // The row's blocks at the current width; its height follows their sum.
  MessageRowLayout& openRow(int row);
  // Makes block `block` of `row` real (or keeps its laid-out text in use when it is).
  void measureBlock(int row, MessageRowLayout& layout, int block);
  // Makes real the blocks of `row` that meet [from, to) (row coordinates).
  void measureSpan(int row, std::int64_t from, std::int64_t to);
  // Makes real `need` pixels of rows from (row, offset) downwards; returns how many there
  // are, up to the end of the last row.
  std::int64_t measureDown(int row, std::int64_t offset, std::int64_t need);
  // Makes real `need` pixels of rows above the top edge (fromAnchor) or above the end of
  // `row`; returns how many there are.
  std::int64_t measureUp(int row, bool fromAnchor, std::int64_t need);

  void placeTop(std::int64_t pos);
  void userScrolledTo(int value);
  // Lays out the rows in view, shows or hides the scroll bar, and puts it where the
  // anchor says.
  void ensureLayout();
  void layoutPass();
  void rewrap(int width);
  [[nodiscard]] bool fitScrollBar();
  void syncScrollBar();
  void setCurrentWithoutScrolling(int row);
  [[nodiscard]] int firstRowInView() const;

  MessageDelegate* delegate_;
  RowHeights heights_;
  std::vector<QSize> stats_;            // per row: (bytes, line breaks) for guessing
  std::vector<std::uint8_t> measured_;  // per row: height is real, not a guess
  int layoutWidth_ = -1;                // width the heights belong to; -1 = none yet
  int anchorRow_ = 0;                   // row at the top edge ...
  std::int64_t anchorOffset_ = 0;       // ... and how far it is scrolled past
  bool stickToBottom_ = false;
  bool syncing_ = false;  // we are moving the scroll bar ourselves
  bool laying_ = false;   // in ensureLayout (showing the scroll bar re-enters it)
};

}  // namespace corvanta::chat

#pragma once

#include <QAbstractItemView>

#include <cstdint>
#include <vector>

#include "chat/row_heights.h"

namespace corvanta::chat {

class MessageDelegate;

// A list of variable-height rows that measures only what it shows. A QListView measures
// every row on each layout and each width change; here rows start with a guessed height
// (from their text statistics) and are laid out by the delegate only when they come into
// view. Heights are cached per width. The scroll position is kept as a row plus an offset
// into it, so rows above changing from a guess to their real height do not move what is
// on screen, and the view can stay pinned to its last row across new rows and resizes.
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
  void readAllRows();
  void measure(int row);
  void placeTop(std::int64_t pos);
  void userScrolledTo(int value);
  // Lays out the rows in view and puts the scroll bar where the anchor says.
  void ensureLayout();
  void syncScrollBar();
  void setCurrentWithoutScrolling(int row);

  MessageDelegate* delegate_;
  RowHeights heights_;
  std::vector<QSize> stats_;              // per row: (bytes, line breaks) for guessing
  std::vector<std::uint8_t> measured_;    // per row: height is real, not a guess
  int layoutWidth_ = -1;                  // width the heights belong to; -1 = none yet
  int anchorRow_ = 0;                     // row at the top edge ...
  std::int64_t anchorOffset_ = 0;         // ... and how far it is scrolled past
  bool stickToBottom_ = false;
  bool syncing_ = false;                  // we are moving the scroll bar ourselves
};

}  // namespace corvanta::chat

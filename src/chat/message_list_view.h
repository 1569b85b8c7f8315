#pragma once

#include <QAbstractItemView>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "chat/message_layout.h"
#include "chat/view_geometry.h"

namespace corvanta::chat {

class MessageDelegate;

// A range of a message to show highlighted, in UTF-8 bytes of its content (the stored form).
struct TextHighlight {
  enum class Kind { kMatch, kCurrentMatch };
  qsizetype start = 0;
  qsizetype length = 0;
  Kind kind = Kind::kMatch;
};

// A list of variable-height rows that lays out only what it shows, each message exactly as
// Qt's own whole-paragraph text layout shows it. A QListView measures every row on each layout
// and each width change; here rows start with a guessed height and their paragraphs are laid
// out when they come into view (ViewGeometry keeps that arithmetic and the scroll anchor, so
// nothing on screen moves when a guess above becomes real; MessageTextLayout lays out).
//
// Layout happens in the model's signal handlers, on resizes (updateGeometries) and on
// scrolling; painting only draws. The vertical scroll bar shows only when the rows do not fit.
class MessageListView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit MessageListView(QWidget* parent = nullptr);
  ~MessageListView() override;

  void setModel(QAbstractItemModel* model) override;
  [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;

  // Shows the last line of the last row whole at the bottom edge and stays there, through new
  // rows and resizes, until the user scrolls away.
  void scrollToBottom();
  void scrollToTop();
  [[nodiscard]] bool isAtBottom() const { return geometry_.IsStuckToBottom(); }
  // Centres the line that holds byte `utf8Offset` of the row's content, laying out only what
  // comes into view (the way into a huge message, e.g. for a find match).
  void scrollToTextOffset(int row, qsizetype utf8Offset);

  // Highlights (e.g. find matches): `provider` gives a row's ranges when the row is drawn; call
  // updateHighlights() when they change. Drawn on the lines in view only.
  void setHighlights(std::function<std::vector<TextHighlight>(int row)> provider);
  void updateHighlights();

  [[nodiscard]] MessageDelegate* messageDelegate() const { return delegate_; }
  // Puts the selected message's text (else the current one's) on the clipboard.
  void copySelection() const;

  // Test hooks: the geometry, and how many text layouts have been made so far.
  [[nodiscard]] const ViewGeometry& geometry() const { return geometry_; }
  [[nodiscard]] std::uint64_t layoutCount() const { return text_.layoutCount(); }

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
  void changeEvent(QEvent* event) override;

 private:
  [[nodiscard]] int rowCount() const { return geometry_.Count(); }
  [[nodiscard]] QModelIndex indexOfRow(int row) const;
  [[nodiscard]] TextStats statsOf(int row) const;
  [[nodiscard]] bool hasMark(int row) const;
  void readAllRows();
  void beginPass();

  void userScrolledTo(int value);
  // Lays out the rows in view, shows or hides the scroll bar, and puts it where the anchor says.
  void ensureLayout();
  void layoutPass();
  void prepareVisible();
  [[nodiscard]] bool fitScrollBar();
  void syncScrollBar();
  void changed();
  void setCurrentWithoutScrolling(int row);
  [[nodiscard]] int firstRowInView() const;
  [[nodiscard]] QList<ParagraphFormat> formatsFor(int row, int paragraph);

  MessageDelegate* delegate_;
  MessageTextLayout text_;
  ViewGeometry geometry_;
  std::function<std::vector<TextHighlight>(int row)> highlights_;
  // Per row drawn since the highlights last changed: its highlights by paragraph.
  std::unordered_map<int, std::vector<std::pair<int, ParagraphFormat>>> mappedHighlights_;
  bool syncing_ = false;  // we are moving the scroll bar ourselves
  bool laying_ = false;   // in ensureLayout (showing the scroll bar re-enters it)
  bool relayoutPosted_ = false;
};

}  // namespace corvanta::chat

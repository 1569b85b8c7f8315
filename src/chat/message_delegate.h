#pragma once

#include <QFont>
#include <QStyledItemDelegate>
#include <cstdint>

#include "chat/message_layout.h"

namespace corvanta::chat {

// Draws one message row: "[role]" in bold above the content, wrapped at word boundaries
// (or anywhere when a word is wider than the row, so long URLs and CJK text still wrap),
// always as plain text, and a frame around the current row while the list has focus.
// The content is laid out block by block (see MessageLayoutCache): painting lays out and
// draws only the blocks that meet the exposed area, whatever the message's length.
class MessageDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit MessageDelegate(QObject* parent = nullptr);
  ~MessageDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The row's height at option.rect.width() as far as it is known: exact for the blocks
  // laid out so far, estimated for the rest. Lays nothing out.
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Double-click opens a read-only text box over the row so any part of it can be selected.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // A cheap guess of a row's height from its text statistics (bytes, line breaks), used
  // for rows that have not been laid out yet. Made once per width and font, then applied
  // to every row.
  struct HeightGuess {
    qint64 charsPerLine = 1;
    qint64 lineSpacing = 0;
    qint64 fixedPart = 0;  // margins and the role line
    [[nodiscard]] int operator()(QSize textStats) const;
  };
  [[nodiscard]] HeightGuess GuessHeights(int rowWidth, const QFont& font) const;

  // A row is its content (the text's blocks) between a fixed top part (margin and role
  // line) and a bottom margin.
  [[nodiscard]] int ContentTop(const QFont& font) const;
  [[nodiscard]] int FixedHeight(const QFont& font) const;
  [[nodiscard]] static int TextWidth(int rowWidth);

  // The row's block table at `rowWidth`, made (blocks estimated) if need be; see
  // MessageLayoutCache::Open.
  MessageRowLayout& OpenRow(const QModelIndex& index, int rowWidth, const QFont& font,
                            int knownContentHeight = -1) const;
  [[nodiscard]] MessageLayoutCache& layouts() const { return cache_; }
  // Where the layouts of the row of `index` take its text from.
  [[nodiscard]] static TextSource TextOf(const QModelIndex& index);

  // Forget every laid-out row (the rows' texts or the font changed).
  void ClearCache();

  // Test hook: how many blocks have been laid out so far.
  [[nodiscard]] std::uint64_t layoutCount() const { return cache_.layoutCount(); }

 private:
  struct Metrics {
    QFont font;
    int roleHeight = 0;
    int lineSpacing = 0;
    int averageCharWidth = 1;
  };
  [[nodiscard]] const Metrics& MetricsFor(const QFont& font) const;
  void drawFocusFrame(QPainter* painter, const QStyleOptionViewItem& option) const;

  mutable MessageLayoutCache cache_;
  mutable Metrics metrics_;
  mutable bool haveMetrics_ = false;
};

}  // namespace corvanta::chat

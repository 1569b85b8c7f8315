#pragma once

#include <QStyledItemDelegate>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

class QTextLayout;

namespace corvanta::chat {

// Draws one message row: "[role]" in bold above the content, wrapped at word boundaries
// (or anywhere when a word is wider than the row, so long URLs and CJK text still wrap),
// always as plain text. A message of more than 100,000 characters shows its beginning and a
// note, so a huge reply cannot freeze the window; the viewer shows all of it. Laid-out text is kept only for recently used rows, in a bounded
// cache, so that a long session costs memory for what is on screen rather than for
// every message.
class MessageDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit MessageDelegate(QObject* parent = nullptr);
  ~MessageDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Lays the row out at option.rect.width(); this is the expensive call the view rations.
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Double-click opens a read-only text box over the row so any part of it can be selected.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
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

  // Forget every laid-out row (the rows' texts or the font changed).
  void ClearCache();

  // Test hook: how many rows have been laid out so far.
  [[nodiscard]] std::uint64_t layoutCount() const { return layoutCount_; }

 private:
  struct Entry {
    std::uint64_t key;
    std::unique_ptr<QTextLayout> layout;
    qsizetype chars;
  };

  [[nodiscard]] const QTextLayout& layoutFor(const QModelIndex& index, int textWidth, const QFont& font) const;
  [[nodiscard]] int rowHeight(const QTextLayout& layout, const QFont& font) const;

  mutable std::list<Entry> lru_;  // most recently used first
  mutable std::unordered_map<std::uint64_t, std::list<Entry>::iterator> byKey_;
  mutable qsizetype cachedChars_ = 0;
  mutable std::uint64_t layoutCount_ = 0;
};

}  // namespace corvanta::chat

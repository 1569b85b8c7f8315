#pragma once

#include <QFont>
#include <QList>
#include <QStyledItemDelegate>
#include <functional>

#include "chat/message_layout.h"
#include "chat/view_geometry.h"

namespace corvanta::chat {

// Draws one message row: "[role]" in bold (elided with "…" when wider than the row), an
// optional mark line in the same style under it, then the content as plain text, each
// paragraph as its whole QTextLayout shows it (see MessageTextLayout), and a frame around the
// current row while the list has focus. A row draws only inside its own rectangle, and only
// the lines that meet the exposed area.
class MessageDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Where the content comes from: the view's geometry (which lines are where) and the layouts.
  // `formats` gives, for a row and one of its paragraphs, the ranges to draw highlighted.
  struct Content {
    const ViewGeometry* geometry = nullptr;
    MessageTextLayout* text = nullptr;
    std::function<QList<ParagraphFormat>(int row, int paragraph)> formats;
  };

  explicit MessageDelegate(QObject* parent = nullptr);
  ~MessageDelegate() override;

  void setContent(Content content) { content_ = std::move(content); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The row's height as the view's geometry knows it (exact once laid out).
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Double-click opens a read-only text box over the row so any part of it can be selected.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // The fixed parts of a row at a row width and font, and the width paragraphs wrap at.
  [[nodiscard]] static RowMetrics metricsFor(int rowWidth, const QFont& font);
  [[nodiscard]] static int textWidth(int rowWidth);
  // Where the text starts horizontally in a row.
  [[nodiscard]] static int textLeft();

 private:
  void drawLabel(QPainter* painter, const QRect& rect, const QString& text) const;
  void drawFocusFrame(QPainter* painter, const QStyleOptionViewItem& option) const;

  Content content_;
};

}  // namespace corvanta::chat

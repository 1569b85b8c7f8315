#pragma once

#include <QStyledItemDelegate>

namespace corvanta::chat {

// Draws one search result on two lines: the session's title in bold with the date (and role)
// at the trailing edge, and below it the line around the match with the match in bold on a
// marked background. Everything is plain text: the match is a character format over the
// message's own characters (QTextLayout::FormatRange), never markup taken from the text.
class SearchResultDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit SearchResultDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace corvanta::chat

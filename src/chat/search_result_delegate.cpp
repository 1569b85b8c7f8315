/*
 * Paints a two-line list row from the model's custom roles and reports the height that such a row
 * needs. The style draws the background, selection and focus first, from an option whose text has
 * been cleared, and the title, detail and excerpt then go on top. sizeHint and paint both take
 * their line heights from the bold and plain metrics of option.font, so a change to the layout in
 * one needs the same change in the other.
 */
#include "chat/search_result_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "chat/search_results_model.h"

namespace corvanta::chat {
namespace {

constexpr int kMargin = 4;
constexpr int kGap = 12;  // between the title and the date

QFont BoldOf(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

SearchResultDelegate::SearchResultDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& /*index*/) const {
  const QFontMetrics bold(BoldOf(option.font));
  const QFontMetrics plain(option.font);
  // With a bold line of 17 pixels and a plain line of 16, the height is 2 * 4 + 17 + 16 = 41.
  return {option.rect.width(), 2 * kMargin + bold.height() + plain.height()};
}

void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  // Fills in the display text from the model too, so the text can only be cleared after this call.
  initStyleOption(&opt, index);
  // The background, selection and focus as the style draws them, without the display text.
  opt.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled) != 0
          ? ((option.state & QStyle::State_Active) != 0 ? QPalette::Active : QPalette::Inactive)
          : QPalette::Disabled;
  const QColor textColor = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  const QRect area = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const QFont bold = BoldOf(option.font);
  const QFontMetrics boldMetrics(bold);
  const QFontMetrics plainMetrics(option.font);
  const Qt::LayoutDirection direction = option.direction;

  painter->save();
  painter->setClipRect(option.rect);
  painter->setPen(textColor);

  // First line: the title, and the detail at the trailing edge.
  const QString detail = index.data(SearchResultsModel::kDetailRole).toString();
  const int detailWidth = plainMetrics.horizontalAdvance(detail);
  const QRect firstLine(area.left(), area.top(), area.width(), boldMetrics.height());
  painter->setFont(option.font);
  painter->drawText(firstLine,
                    Qt::TextSingleLine | int(QStyle::visualAlignment(direction, Qt::AlignRight)) | Qt::AlignVCenter,
                    detail);
  // The detail keeps its full width and the title gives way: an area 300 wide with a detail of 100
  // leaves 300 - 100 - 12 = 188. A detail too wide for the area gives 0, not a negative width.
  const int titleWidth = std::max(0, area.width() - detailWidth - kGap);
  const QString title =
      boldMetrics.elidedText(index.data(SearchResultsModel::kTitleRole).toString(), Qt::ElideRight, titleWidth);
  painter->setFont(bold);
  painter->drawText(
      QStyle::visualRect(direction, firstLine, QRect(firstLine.topLeft(), QSize(titleWidth, firstLine.height()))),
      Qt::TextSingleLine | int(QStyle::visualAlignment(direction, Qt::AlignLeft)) | Qt::AlignVCenter, title);

  // Second line: the excerpt, its match marked by a format over its characters.
  const QString line = index.data(SearchResultsModel::kLineRole).toString();
  const int matchStart = index.data(SearchResultsModel::kMatchStartRole).toInt();
  const int matchLength = index.data(SearchResultsModel::kMatchLengthRole).toInt();
  QTextLayout layout(line, option.font);
  QTextOption textOption;
  textOption.setWrapMode(QTextOption::NoWrap);
  textOption.setTextDirection(direction);
  layout.setTextOption(textOption);
  if (matchStart >= 0 && matchLength > 0) {
    QTextLayout::FormatRange mark;
    mark.start = matchStart;
    mark.length = matchLength;
    mark.format.setFontWeight(QFont::Bold);
    // On a selected row the match keeps the pen's colour over the selection background, so only
    // its weight marks it.
    if (!selected) {
      mark.format.setBackground(option.palette.color(group, QPalette::Highlight).lighter(170));
      mark.format.setForeground(option.palette.color(group, QPalette::Text));
    }
    // Set before the line is laid out, because bold characters change the widths that the layout
    // measures.
    layout.setFormats({mark});
  }
  layout.beginLayout();
  QTextLine textLine = layout.createLine();
  // A single line is laid out without wrapping, so a long excerpt runs on past the area and is cut
  // at the clip rectangle.
  if (textLine.isValid()) textLine.setLineWidth(area.width());
  layout.endLayout();
  const QPointF at(area.left(), area.top() + boldMetrics.height());
  layout.draw(painter, at);
  painter->restore();
}

}  // namespace corvanta::chat

/*
 * Paints message rows from heights and line positions computed elsewhere, and supplies the text
 * box opened over a row. metricsFor turns a row width and font into the fixed spacing, and paint
 * places the labels with the same constants. The content's geometry then says which lines meet the
 * exposed area, and the text layout draws them. Without a geometry, paint still draws the panel
 * and labels, but sizeHint reports no height.
 */
#include "chat/message_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <algorithm>

#include "chat/message_list_model.h"

namespace corvanta::chat {
namespace {

// Pixel spacing shared by metricsFor and paint: a change made to one alone would shift the drawn
// labels against the measured content.
constexpr int kHMargin = 8;
constexpr int kVMargin = 5;
constexpr int kRoleGap = 2;
constexpr int kFocusFrameWidth = 2;

QFont BoldOf(const QFont& font) {
  QFont bold = font;
  bold.setBold(true);
  return bold;
}

}  // namespace

MessageDelegate::MessageDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

MessageDelegate::~MessageDelegate() = default;

// The margin comes off both sides: a row 100 wide leaves 84. A row narrower than its margins gets
// 1, so the width stays positive.
int MessageDelegate::textWidth(int rowWidth) { return std::max(1, rowWidth - 2 * kHMargin); }

int MessageDelegate::textLeft() { return kHMargin; }

RowMetrics MessageDelegate::metricsFor(int rowWidth, const QFont& font) {
  const QFontMetrics fm(font);
  const int roleHeight = QFontMetrics(BoldOf(font)).height();
  RowMetrics m;
  // With a bold height of 16, content starts at 5 + 16 + 2 = 23. The optional mark line is not
  // counted here; its height is reported separately in markLine.
  m.top = kVMargin + roleHeight + kRoleGap;
  m.markLine = roleHeight;
  m.bottom = kVMargin;
  m.lineSpacing = std::max(1, fm.lineSpacing());
  m.textWidth = textWidth(rowWidth);
  // An estimate that takes a character of average width as one byte: 84 pixels at 7 each give 12.
  // The inner max avoids a division by zero, the outer one a result of zero on very narrow rows.
  m.bytesPerLine = std::max(1, m.textWidth / std::max(1, fm.averageCharWidth()));
  return m;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ViewGeometry* geometry = content_.geometry;
  // A row the geometry does not count yet takes no height.
  if (geometry == nullptr || index.row() >= geometry->Count()) return {option.rect.width(), 0};
  return {option.rect.width(), geometry->RowHeight(index.row())};
}

void MessageDelegate::drawLabel(QPainter* painter, const QRect& rect, const QString& text) const {
  // One line: elided at its end, and set from the side its direction starts on, like the text.
  const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
  // Direction is read from the full text, not from the elided string.
  const bool rightToLeft = text.isRightToLeft();
  QTextOption option(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  painter->drawText(QRectF(rect), shown, option);
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  // Only the lines that meet the exposed area are drawn: a long reply is mostly off screen.
  const QRect exposed =
      painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect().intersected(option.rect) : option.rect;
  // Nothing of a row lands on its neighbours, whatever its text does.
  painter->setClipRect(option.rect, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);

  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group =
      option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  // This pen also colours the content, except where a format sets its own foreground.
  painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));

  const ViewGeometry* geometry = content_.geometry;
  // Taking the geometry's own metrics keeps the labels in step with the measured rows; the
  // fallback only serves to place labels.
  const RowMetrics metrics = geometry != nullptr ? geometry->metrics() : metricsFor(option.rect.width(), option.font);
  const int left = option.rect.left() + kHMargin;
  painter->setFont(BoldOf(option.font));
  drawLabel(painter, QRect(left, option.rect.top() + kVMargin, metrics.textWidth, metrics.markLine),
            index.data(MessageListModel::kRoleLabelRole).toString());
  const QString mark = index.data(MessageListModel::kMarkRole).toString();
  if (!mark.isEmpty()) {
    drawLabel(painter,
              QRect(left, option.rect.top() + kVMargin + metrics.markLine, metrics.textWidth, metrics.markLine), mark);
  }
  painter->setFont(option.font);

  // The visited range is in pixels from the row's top. QRect::bottom() is the last pixel inside,
  // hence the + 1: a row at 100 with 130 to 179 exposed asks for 30 to 80.
  if (geometry != nullptr && content_.text != nullptr && index.row() < geometry->Count()) {
    const int row = index.row();
    const int textWidth = geometry->metrics().textWidth;
    (void)geometry->VisitLines(row, exposed.top() - option.rect.top(), exposed.bottom() + 1 - option.rect.top(),
                               [&](int paragraph, const ParagraphSpan& span, const ParagraphLines& lines, int first,
                                   int last, std::int64_t top) {
                                 // The callback is optional, and calling an empty std::function
                                 // would throw.
                                 const QList<ParagraphFormat> formats =
                                     content_.formats ? content_.formats(row, paragraph) : QList<ParagraphFormat>();
                                 // top is relative to the row, so the row's own top is added to
                                 // get painter coordinates.
                                 content_.text->Draw(painter,
                                                     QPointF(left, option.rect.top() + static_cast<qreal>(top)), row,
                                                     span, lines, first, last, textWidth, formats);
                               });
  }
  painter->restore();

  // Comes after restore, so the frame lies over the content and is drawn under the caller's clip,
  // not the row's.
  if (option.state.testFlag(QStyle::State_HasFocus)) drawFocusFrame(painter, option);
}

void MessageDelegate::drawFocusFrame(QPainter* painter, const QStyleOptionViewItem& option) const {
  // Drawn by hand: styles show their focus rectangle only after keyboard navigation, and
  // some not at all, while the current row must be visible whenever the list has focus.
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group =
      option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  painter->save();
  // A selected row is normally filled with the Highlight colour, on which a Highlight frame would
  // vanish, so it takes the text colour instead.
  QPen pen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Highlight));
  pen.setWidth(kFocusFrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // The pen straddles the path: this keeps the whole frame inside the row.
  const qreal inset = kFocusFrameWidth / 2.0;
  // With a pen 2 wide the inset is 1, so the left edge covers 0 to 2 from the row's side.
  painter->drawRect(QRectF(option.rect).adjusted(inset, inset, -inset, -inset));
  painter->restore();
}

QWidget* MessageDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& /*index*/) const {
  auto* editor = new QPlainTextEdit(parent);
  // Must precede the interaction flags: setReadOnly sets flags of its own, which would drop
  // selection by keyboard.
  editor->setReadOnly(true);
  editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  editor->setFont(option.font);
  // The same wrap mode as the painted paragraphs use.
  editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return editor;
}

void MessageDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Filled only while empty: the view calls this again when the row's data changes, and setting
  // the text anew would lose the reader's selection and scroll position. The open box therefore
  // keeps the text it first showed.
  if (auto* text = qobject_cast<QPlainTextEdit*>(editor); text != nullptr && text->document()->isEmpty()) {
    text->setPlainText(index.data(Qt::DisplayRole).toString());
  }
}

// Overridden because the base class would write the editor's text to the model on commit.
void MessageDelegate::setModelData(QWidget* /*editor*/, QAbstractItemModel* /*model*/,
                                   const QModelIndex& /*index*/) const {
  // Read-only viewer: nothing goes back into the conversation.
}

void MessageDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex& /*index*/) const {
  // Kept inside the view so that a row taller than the view still scrolls within the box.
  const QRect bounds = editor->parentWidget() != nullptr ? editor->parentWidget()->rect() : option.rect;
  // A row spanning -300 to 1700 in a parent 600 high gives a box from 0 to 600.
  editor->setGeometry(option.rect.intersected(bounds));
}

}  // namespace corvanta::chat

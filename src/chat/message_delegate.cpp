#include "chat/message_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>

#include "chat/message_list_model.h"

namespace corvanta::chat {
namespace {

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

void MessageDelegate::ClearCache() {
  cache_.Clear();
  haveMetrics_ = false;
}

const MessageDelegate::Metrics& MessageDelegate::MetricsFor(const QFont& font) const {
  if (!haveMetrics_ || metrics_.font != font) {
    const QFontMetrics fm(font);
    metrics_.font = font;
    metrics_.roleHeight = QFontMetrics(BoldOf(font)).height();
    metrics_.lineSpacing = fm.lineSpacing();
    metrics_.averageCharWidth = std::max(1, fm.averageCharWidth());
    haveMetrics_ = true;
  }
  return metrics_;
}

int MessageDelegate::TextWidth(int rowWidth) { return std::max(1, rowWidth - 2 * kHMargin); }

int MessageDelegate::ContentTop(const QFont& font) const { return kVMargin + MetricsFor(font).roleHeight + kRoleGap; }

int MessageDelegate::FixedHeight(const QFont& font) const { return ContentTop(font) + kVMargin; }

MessageDelegate::HeightGuess MessageDelegate::GuessHeights(int rowWidth, const QFont& font) const {
  const Metrics& m = MetricsFor(font);
  HeightGuess guess;
  guess.charsPerLine = std::max<qint64>(1, TextWidth(rowWidth) / m.averageCharWidth);
  guess.lineSpacing = m.lineSpacing;
  guess.fixedPart = FixedHeight(font);
  return guess;
}

int MessageDelegate::HeightGuess::operator()(QSize textStats) const {
  // Bytes stand in for characters: close for Latin text, and for CJK the three bytes per
  // character roughly make up for the glyphs being twice as wide.
  const qint64 bytes = textStats.width();
  const qint64 lines = textStats.height() + 1 + bytes / charsPerLine;
  return static_cast<int>(std::clamp<qint64>(fixedPart + lines * lineSpacing, 1, 1 << 24));
}

TextSource MessageDelegate::TextOf(const QModelIndex& index) {
  return [index] { return index.data(MessageListModel::kContentBytesRole).toByteArray(); };
}

MessageRowLayout& MessageDelegate::OpenRow(const QModelIndex& index, int rowWidth, const QFont& font,
                                           int knownContentHeight) const {
  const HeightGuess guess = GuessHeights(rowWidth, font);
  return cache_.Open(index.row(), TextOf(index), TextWidth(rowWidth),
                     BlockEstimate{guess.charsPerLine, guess.lineSpacing}, knownContentHeight);
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const MessageRowLayout& layout = OpenRow(index, option.rect.width(), option.font);
  return {option.rect.width(), FixedHeight(option.font) + layout.ContentHeight()};
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);

  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group =
      option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  painter->save();
  painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));

  const int textWidth = TextWidth(option.rect.width());
  const QRect roleRect(option.rect.left() + kHMargin, option.rect.top() + kVMargin, textWidth,
                       MetricsFor(option.font).roleHeight);
  painter->setFont(BoldOf(option.font));
  painter->drawText(roleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(MessageListModel::kRoleLabelRole).toString());

  // The view has opened the rows in view at this width and measured the blocks in view;
  // opening here is only a fallback, and it lays nothing out.
  MessageRowLayout* layout = cache_.Find(index.row());
  if (layout == nullptr || layout->textWidth != textWidth) layout = &OpenRow(index, option.rect.width(), option.font);
  const TextSource text = TextOf(index);
  // Only the blocks that meet the exposed area are drawn: a long reply is mostly off screen.
  QRectF clip = option.rect;
  if (painter->hasClipping()) clip = clip.intersected(painter->clipBoundingRect());
  const qreal contentTop = option.rect.top() + ContentTop(option.font);
  const auto blocks = static_cast<int>(layout->blocks.size());
  for (int b = layout->heights.RowAt(static_cast<std::int64_t>(clip.top() - contentTop)); b >= 0 && b < blocks; ++b) {
    const qreal top = contentTop + static_cast<qreal>(layout->heights.Top(b));
    if (top > clip.bottom()) break;
    cache_.Layout(index.row(), *layout, b, option.font, text)
        .draw(painter, QPointF(option.rect.left() + kHMargin, top), {}, clip);
  }
  painter->restore();

  if (option.state.testFlag(QStyle::State_HasFocus)) drawFocusFrame(painter, option);
}

void MessageDelegate::drawFocusFrame(QPainter* painter, const QStyleOptionViewItem& option) const {
  // Drawn by hand: styles show their focus rectangle only after keyboard navigation, and
  // some not at all, while the current row must be visible whenever the list has focus.
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group =
      option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  painter->save();
  QPen pen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Highlight));
  pen.setWidth(kFocusFrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // The pen straddles the path: this keeps the whole frame inside the row.
  const qreal inset = kFocusFrameWidth / 2.0;
  painter->drawRect(QRectF(option.rect).adjusted(inset, inset, -inset, -inset));
  painter->restore();
}

QWidget* MessageDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& /*index*/) const {
  auto* editor = new QPlainTextEdit(parent);
  editor->setReadOnly(true);
  editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  editor->setFont(option.font);
  editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return editor;
}

void MessageDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* text = qobject_cast<QPlainTextEdit*>(editor); text != nullptr && text->document()->isEmpty()) {
    text->setPlainText(index.data(Qt::DisplayRole).toString());
  }
}

void MessageDelegate::setModelData(QWidget* /*editor*/, QAbstractItemModel* /*model*/,
                                   const QModelIndex& /*index*/) const {
  // Read-only viewer: nothing goes back into the conversation.
}

void MessageDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex& /*index*/) const {
  // Kept inside the view so that a row taller than the view still scrolls within the box.
  const QRect bounds = editor->parentWidget() != nullptr ? editor->parentWidget()->rect() : option.rect;
  editor->setGeometry(option.rect.intersected(bounds));
}

}  // namespace corvanta::chat

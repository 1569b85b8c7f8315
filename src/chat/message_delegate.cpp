#include "chat/message_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "chat/message_list_model.h"

namespace corvanta::chat {
namespace {

constexpr int kHMargin = 8;
constexpr int kVMargin = 5;
constexpr int kRoleGap = 2;
// Enough for a screenful of rows plus some scrolling back and forth; the character bound
// keeps a run of very long messages from piling up glyph data.
constexpr std::size_t kMaxCachedRows = 96;
constexpr qsizetype kMaxCachedChars = 192 * 1024;

QFont BoldOf(const QFont& font) {
  QFont bold = font;
  bold.setBold(true);
  return bold;
}

int TextWidthOf(int rowWidth) { return std::max(1, rowWidth - 2 * kHMargin); }

// A row lays out at most this much of a message. Laying text out takes time in proportion to its
// length, on the UI thread, and a reply of megabytes (a huge error page, say) would freeze the
// window for many seconds. The message itself stays whole: the viewer and Copy give all of it.
constexpr qsizetype kMaxShownChars = 100'000;

QString ShownPart(QString text) {
  if (text.size() <= kMaxShownChars) return text;
  qsizetype cut = kMaxShownChars;
  if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
  const qsizetype rest = text.size() - cut;
  text.truncate(cut);
  text += QStringLiteral("\n[%1 more characters not shown here; double-click the message to see all of it]").arg(rest);
  return text;
}

// Line breaks become line separators: a plain QTextLayout would otherwise draw them as glyphs.
QString ForLayout(QString text) {
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  for (QChar& c : text) {
    if (c == u'\n' || c == u'\r') c = QChar::LineSeparator;
  }
  return text;
}

}  // namespace

MessageDelegate::MessageDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

MessageDelegate::~MessageDelegate() = default;

void MessageDelegate::ClearCache() {
  lru_.clear();
  byKey_.clear();
  cachedChars_ = 0;
}

const QTextLayout& MessageDelegate::layoutFor(const QModelIndex& index, int textWidth, const QFont& font) const {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(index.row())) << 32) |
                            static_cast<std::uint32_t>(textWidth);
  if (auto hit = byKey_.find(key); hit != byKey_.end()) {
    lru_.splice(lru_.begin(), lru_, hit->second);
    return *hit->second->layout;
  }

  ++layoutCount_;
  auto layout = std::make_unique<QTextLayout>(ForLayout(ShownPart(index.data(Qt::DisplayRole).toString())), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();

  const qsizetype chars = layout->text().size();
  lru_.push_front(Entry{key, std::move(layout), chars});
  byKey_.emplace(key, lru_.begin());
  cachedChars_ += chars;
  // The entry just made always stays, however long it is.
  while (lru_.size() > 1 && (lru_.size() > kMaxCachedRows || cachedChars_ > kMaxCachedChars)) {
    cachedChars_ -= lru_.back().chars;
    byKey_.erase(lru_.back().key);
    lru_.pop_back();
  }
  return *lru_.front().layout;
}

int MessageDelegate::rowHeight(const QTextLayout& layout, const QFont& font) const {
  const QFontMetrics fm(font);
  const int content = std::max(fm.height(), static_cast<int>(std::ceil(layout.boundingRect().height())));
  return kVMargin + QFontMetrics(BoldOf(font)).height() + kRoleGap + content + kVMargin;
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QTextLayout& layout = layoutFor(index, TextWidthOf(option.rect.width()), option.font);
  return {option.rect.width(), rowHeight(layout, option.font)};
}

MessageDelegate::HeightGuess MessageDelegate::GuessHeights(int rowWidth, const QFont& font) const {
  const QFontMetrics fm(font);
  HeightGuess guess;
  guess.charsPerLine = std::max<qint64>(1, TextWidthOf(rowWidth) / std::max(1, fm.averageCharWidth()));
  guess.lineSpacing = fm.lineSpacing();
  guess.fixedPart = 2 * kVMargin + QFontMetrics(BoldOf(font)).height() + kRoleGap;
  return guess;
}

int MessageDelegate::HeightGuess::operator()(QSize textStats) const {
  // Bytes stand in for characters: close for Latin text, and for CJK the three bytes per
  // character roughly make up for the glyphs being twice as wide.
  const qint64 bytes = textStats.width();
  const qint64 lines = textStats.height() + 1 + bytes / charsPerLine;
  return static_cast<int>(std::clamp<qint64>(fixedPart + lines * lineSpacing, 1, 1 << 24));
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);

  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette::ColorGroup group = option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  painter->save();
  painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));

  const QFont bold = BoldOf(option.font);
  const int roleHeight = QFontMetrics(bold).height();
  const QRect roleRect(option.rect.left() + kHMargin, option.rect.top() + kVMargin, TextWidthOf(option.rect.width()),
                       roleHeight);
  painter->setFont(bold);
  painter->drawText(roleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(MessageListModel::kRoleLabelRole).toString());

  const QTextLayout& layout = layoutFor(index, TextWidthOf(option.rect.width()), option.font);
  const QPointF origin(option.rect.left() + kHMargin, roleRect.bottom() + 1 + kRoleGap);
  // Only the lines inside the exposed area are drawn: a long reply may be mostly off screen.
  QRectF clip = option.rect;
  if (painter->hasClipping()) clip = clip.intersected(painter->clipBoundingRect());
  layout.draw(painter, origin, {}, clip);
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

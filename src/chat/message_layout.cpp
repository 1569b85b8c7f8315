#include "chat/message_layout.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace corvanta::chat {
namespace {

// Layouts beyond those in use, in characters: a few screens of text (a layout costs some 35
// bytes a character).
constexpr qsizetype kMaxChars = 256 * 1024;

}  // namespace

std::size_t MessageTextLayout::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = static_cast<std::uint32_t>(k.row);
  h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(k.start);
  h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(k.line);
  h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(k.width);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

MessageTextLayout::MessageTextLayout(ContentSource content) : content_(std::move(content)) {}
MessageTextLayout::~MessageTextLayout() = default;

void MessageTextLayout::SetFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  Clear();
}

std::string_view MessageTextLayout::Content(int row) {
  current_ = content_(row);
  return {current_.constData(), static_cast<std::size_t>(current_.size())};
}

QString MessageTextLayout::Text(int row, const ParagraphSpan& span) {
  const QByteArray bytes = content_(row);
  const qsizetype from = std::min<qsizetype>(span.start, bytes.size());
  const qsizetype length = std::min<qsizetype>(span.length, bytes.size() - from);
  return QString::fromUtf8(bytes.constData() + from, length);
}

std::int32_t MessageTextLayout::PositionOf(int row, ParagraphSpan span, std::int64_t offset) {
  // Qt's own decoding of the prefix, so that invalid UTF-8 maps as Qt shows it.
  return static_cast<std::int32_t>(Text(row, {span.start, std::clamp<std::int64_t>(offset, 0, span.length)}).size());
}

QTextOption MessageTextLayout::OptionFor(bool rightToLeft) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  // QTextDocument's visual alignment of a default (leading) block in this direction.
  option.setAlignment(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
  return option;
}

bool MessageTextLayout::DrawnWhole(const ParagraphLines& lines) { return lines.length <= kWholeParagraphChars; }

ParagraphLines MessageTextLayout::Measure(int row, ParagraphSpan span, int textWidth) {
  const QString text = Text(row, span);
  ParagraphLines out;
  out.length = static_cast<std::int32_t>(text.size());
  // What QTextLayout decides for a paragraph left to find its direction (Qt::LayoutDirectionAuto).
  out.rightToLeft = text.isRightToLeft();
  auto layout = std::make_unique<QTextLayout>(text, font_);
  layout->setTextOption(OptionFor(out.rightToLeft));
  layout->setCacheEnabled(true);
  layout->beginLayout();
  // Whole pixels per line, so that paragraphs and rows stack without gaps or overlaps.
  int y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, y));
    out.lines.push_back({static_cast<std::int32_t>(line.textStart()), y});
    y += qCeil(line.height());
  }
  layout->endLayout();
  out.height = y;
  ++layoutCount_;
  // A paragraph drawn whole is drawn from this very layout.
  if (DrawnWhole(out)) (void)Insert(Key{row, span.start, -1, textWidth}, std::move(layout));
  return out;
}

QTextLayout* MessageTextLayout::Find(const Key& key) {
  const auto hit = entries_.find(key);
  if (hit == entries_.end()) return nullptr;
  hit->second->used = pass_;
  order_.splice(order_.begin(), order_, hit->second);
  return hit->second->layout.get();
}

QTextLayout& MessageTextLayout::Insert(Key key, std::unique_ptr<QTextLayout> layout) {
  if (auto hit = entries_.find(key); hit != entries_.end()) {
    chars_ -= hit->second->chars;
    order_.erase(hit->second);
    entries_.erase(hit);
  }
  const qsizetype chars = layout->text().size();
  order_.push_front(Entry{key, std::move(layout), chars, pass_});
  entries_.emplace(key, order_.begin());
  chars_ += chars;
  Trim();  // never the entry just made: it is in use
  return *order_.front().layout;
}

void MessageTextLayout::Trim() {
  while (!order_.empty() && chars_ > kMaxChars) {
    Entry& oldest = order_.back();
    if (oldest.used == pass_) break;
    chars_ -= oldest.chars;
    entries_.erase(oldest.key);
    order_.pop_back();
  }
}

QTextLayout& MessageTextLayout::Whole(int row, const ParagraphSpan& span, const ParagraphLines& lines, int textWidth) {
  const Key key{row, span.start, -1, textWidth};
  if (QTextLayout* found = Find(key)) return *found;
  auto layout = std::make_unique<QTextLayout>(Text(row, span), font_);
  layout->setTextOption(OptionFor(lines.rightToLeft));
  layout->setCacheEnabled(true);
  layout->beginLayout();
  for (const LineBox& box : lines.lines) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, box.top));
  }
  layout->endLayout();
  ++layoutCount_;
  return Insert(key, std::move(layout));
}

QTextLayout& MessageTextLayout::Line(int row, const ParagraphSpan& span, const ParagraphLines& lines, int line,
                                     int textWidth) {
  const Key key{row, span.start, line, textWidth};
  if (QTextLayout* found = Find(key)) return *found;
  const Key textKey{row, span.start, -1, 0};
  if (!(textKey_ == textKey)) {
    text_ = Text(row, span);
    textKey_ = textKey;
  }
  const std::int32_t start = lines.lines[static_cast<std::size_t>(line)].start;
  auto layout = std::make_unique<QTextLayout>(text_.mid(start, lines.LineEnd(line) - start), font_);
  // Exactly the line's characters on one line, in the paragraph's direction and alignment.
  QTextOption option = OptionFor(lines.rightToLeft);
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine only = layout->createLine();
  if (only.isValid()) {
    only.setLineWidth(textWidth);
    only.setPosition(QPointF(0, 0));
  }
  layout->endLayout();
  ++layoutCount_;
  return Insert(key, std::move(layout));
}

void MessageTextLayout::Prepare(int row, const ParagraphSpan& span, const ParagraphLines& lines, int first, int last,
                                int textWidth) {
  if (DrawnWhole(lines)) {
    (void)Whole(row, span, lines, textWidth);
    return;
  }
  for (int line = first; line <= last; ++line) (void)Line(row, span, lines, line, textWidth);
}

void MessageTextLayout::Draw(QPainter* painter, QPointF origin, int row, const ParagraphSpan& span,
                             const ParagraphLines& lines, int first, int last, int textWidth,
                             const QList<ParagraphFormat>& formats) {
  const QRectF clip = painter->hasClipping() ? painter->clipBoundingRect() : QRectF();
  if (DrawnWhole(lines)) {
    QList<QTextLayout::FormatRange> ranges;
    for (const ParagraphFormat& f : formats) ranges.append({f.start, f.end - f.start, f.format});
    Whole(row, span, lines, textWidth).draw(painter, origin, ranges, clip);
    return;
  }
  for (int line = first; line <= last; ++line) {
    const std::int32_t start = lines.lines[static_cast<std::size_t>(line)].start;
    const std::int32_t end = lines.LineEnd(line);
    QList<QTextLayout::FormatRange> ranges;
    for (const ParagraphFormat& f : formats) {
      const std::int32_t from = std::max(f.start, start);
      const std::int32_t to = std::min(f.end, end);
      if (from < to) ranges.append({from - start, to - from, f.format});
    }
    const QPointF at(origin.x(), origin.y() + lines.lines[static_cast<std::size_t>(line)].top);
    Line(row, span, lines, line, textWidth).draw(painter, at, ranges, clip);
  }
}

void MessageTextLayout::Forget(int row) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (it->key.row == row) {
      chars_ -= it->chars;
      entries_.erase(it->key);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
  if (textKey_.row == row) textKey_ = Key{-1, -1, -1, -1};
}

void MessageTextLayout::Clear() {
  order_.clear();
  entries_.clear();
  chars_ = 0;
  textKey_ = Key{-1, -1, -1, -1};
  text_.clear();
}

}  // namespace corvanta::chat

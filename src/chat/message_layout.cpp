#include "chat/message_layout.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
// Qt's private text engine, read once per long paragraph for where it cut the text into runs.
#include <private/qtextengine_p.h>

namespace corvanta::chat {
namespace {

// Layouts beyond those in use: a few screens of text. A layout costs some 35 bytes a character
// and a kilobyte or two whatever its length, hence both bounds.
constexpr qsizetype kMaxChars = 128 * 1024;
constexpr std::size_t kMaxLayouts = 128;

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

std::vector<std::int32_t> MessageTextLayout::RunCuts(const QTextLayout& layout) {
  // QTextEngine cuts a run of one script, direction and kind longer than 4096 characters into
  // items of 4096, each shaped on its own: kerning, ligatures and Arabic joining stop at the cut.
  // A layout of part of the paragraph must begin on this grid to be shaped as the whole is.
  std::vector<std::int32_t> cuts;
  QTextEngine* engine = layout.engine();
  if (engine == nullptr) return cuts;
  engine->itemize();
  if (engine->layoutData == nullptr) return cuts;
  const QScriptItemArray& items = engine->layoutData->items;
  for (qsizetype i = 1; i < items.size(); ++i) {
    if (items[i].analysis == items[i - 1].analysis && items[i].position - items[i - 1].position == kRunCutLength) {
      cuts.push_back(items[i].position);
    }
  }
  return cuts;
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
  if (!DrawnWhole(out)) out.runCuts = RunCuts(*layout);
  // A paragraph drawn whole is drawn from this very layout.
  if (DrawnWhole(out)) (void)Insert(Key{row, span.start, -1, textWidth}, std::move(layout), Window{});
  return out;
}

MessageTextLayout::Entry* MessageTextLayout::Find(const Key& key) {
  const auto hit = entries_.find(key);
  if (hit == entries_.end()) return nullptr;
  hit->second->used = pass_;
  order_.splice(order_.begin(), order_, hit->second);
  return &*hit->second;
}

MessageTextLayout::Entry& MessageTextLayout::Insert(Key key, std::unique_ptr<QTextLayout> layout, Window window) {
  if (auto hit = entries_.find(key); hit != entries_.end()) {
    chars_ -= hit->second->chars;
    order_.erase(hit->second);
    entries_.erase(hit);
  }
  const qsizetype chars = layout->text().size();
  order_.push_front(Entry{key, std::move(layout), chars, pass_, window});
  entries_.emplace(key, order_.begin());
  chars_ += chars;
  Trim();  // never the entry just made: it is in use
  return order_.front();
}

void MessageTextLayout::Trim() {
  while (!order_.empty() && (chars_ > kMaxChars || order_.size() > kMaxLayouts)) {
    Entry& oldest = order_.back();
    if (oldest.used == pass_) break;
    chars_ -= oldest.chars;
    entries_.erase(oldest.key);
    order_.pop_back();
  }
}

QTextLayout& MessageTextLayout::Whole(int row, const ParagraphSpan& span, const ParagraphLines& lines, int textWidth) {
  const Key key{row, span.start, -1, textWidth};
  if (Entry* found = Find(key)) return *found->layout;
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
  return *Insert(key, std::move(layout), Window{}).layout;
}

namespace {

bool IsStrong(QChar::Direction d) { return d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL; }

bool IsExplicitFormatting(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Where the text before `at` last has a strong character (one of L, R, AL), or -1: the numbers
// and neutrals after it resolve by it.
qsizetype LastStrongBefore(const QString& text, qsizetype at) {
  for (qsizetype i = at - 1; i >= 0; --i) {
    char32_t c = text[i].unicode();
    if (QChar::isLowSurrogate(c) && i > 0 && text[i - 1].isHighSurrogate()) {
      c = QChar::surrogateToUcs4(text[i - 1], text[i]);
      --i;
    }
    if (IsStrong(QChar::direction(c))) return i;
  }
  return -1;
}

// Where the text from `at` on first has a strong character, or -1: neutrals before it resolve by
// it as well.
qsizetype FirstStrongFrom(const QString& text, qsizetype at) {
  for (qsizetype i = at; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (IsStrong(QChar::direction(c))) return i;
  }
  return -1;
}

// Where the outermost embedding or isolate still open at `at` was opened, or -1.
qsizetype OutermostOpenBefore(const QString& text, qsizetype at) {
  std::vector<std::pair<qsizetype, bool>> open;  // (position, is an isolate)
  for (qsizetype i = 0; i < at; ++i) {
    const char16_t c = text[i].unicode();
    if (!IsExplicitFormatting(c)) continue;
    if (c == 0x202C) {  // PDF closes an embedding, never an isolate
      if (!open.empty() && !open.back().second) open.pop_back();
    } else if (c == 0x2069) {  // PDI closes the innermost isolate and what it holds
      while (!open.empty() && !open.back().second) open.pop_back();
      if (!open.empty()) open.pop_back();
    } else {
      open.emplace_back(i, c >= 0x2066);
    }
  }
  return open.empty() ? -1 : open.front().first;
}

}  // namespace

const QString& MessageTextLayout::ParagraphText(int row, const ParagraphSpan& span) {
  const Key textKey{row, span.start, -1, 0};
  if (!(textKey_ == textKey)) {
    text_ = Text(row, span);
    textKey_ = textKey;
    hasExplicitFormatting_ =
        std::any_of(text_.begin(), text_.end(), [](QChar c) { return IsExplicitFormatting(c.unicode()); });
  }
  return text_;
}

MessageTextLayout::Window MessageTextLayout::ChunkWindow(int chunk, const ParagraphLines& lines) const {
  const int count = lines.Count();
  Window w;
  w.first = chunk * kChunkLines;
  w.last = std::min(count - 1, w.first + kChunkLines - 1);
  w.from = std::max(0, w.first - kContextLines);
  w.to = std::min(count - 1, w.last + kContextLines);
  return w;
}

const MessageTextLayout::Entry& MessageTextLayout::Chunk(int row, const ParagraphSpan& span,
                                                         const ParagraphLines& lines, int chunk, int textWidth) {
  const Key key{row, span.start, chunk, textWidth};
  if (Entry* found = Find(key)) return *found;
  const QString& text = ParagraphText(row, span);
  Window w = ChunkWindow(chunk, lines);
  // The window reaches far enough for the bidirectional algorithm to see what the chunk's
  // numbers and neutrals resolve by, on both sides, and any embedding or isolate open there.
  const std::int32_t chunkStart = lines.lines[static_cast<std::size_t>(w.first)].start;
  qsizetype context = LastStrongBefore(text, chunkStart);
  if (hasExplicitFormatting_) {
    const qsizetype open = OutermostOpenBefore(text, chunkStart);
    if (open >= 0) context = context < 0 ? open : std::min(context, open);
  }
  if (context >= 0) w.from = std::min(w.from, lines.LineAt(static_cast<std::int32_t>(context)));
  const qsizetype after = FirstStrongFrom(text, lines.LineEnd(w.last));
  if (after >= 0) w.to = std::max(w.to, lines.LineAt(static_cast<std::int32_t>(after)));

  for (;;) {
    if (auto laid = LayOutWindow(text, lines, w, textWidth)) return Insert(key, std::move(laid), w);
    // Broken otherwise than the whole paragraph: start earlier, down to the paragraph's start,
    // which is the whole layout's own beginning.
    w.from = std::max(0, w.from - 4 * kContextLines);
    w.cut = -1;
  }
}

std::unique_ptr<QTextLayout> MessageTextLayout::LayOutWindow(const QString& text, const ParagraphLines& lines,
                                                             Window& w, int textWidth) {
  // Where Qt cut the run the window starts in: the window starts on that grid, mid-line if
  // need be (only where a cut falls within it; else at the line start).
  std::int32_t from = lines.lines[static_cast<std::size_t>(w.from)].start;
  const std::int32_t end = lines.LineEnd(w.to);
  const auto next = std::upper_bound(lines.runCuts.begin(), lines.runCuts.end(), from);
  if (w.from > 0 && next != lines.runCuts.end() && *next <= end && *next - kRunCutLength < from) {
    from = *next - kRunCutLength;
    w.cut = from;
  }
  const bool midLine = w.cut >= 0;
  const int firstLine = midLine ? lines.LineAt(from) : w.from;
  auto layout = std::make_unique<QTextLayout>(text.mid(from, end - from), font_);
  layout->setTextOption(OptionFor(lines.rightToLeft));
  layout->setCacheEnabled(true);
  layout->beginLayout();
  bool same = true;
  for (int i = firstLine; i <= w.to && same; ++i) {
    QTextLine line = layout->createLine();
    const LineBox& box = lines.lines[static_cast<std::size_t>(i)];
    if (!line.isValid()) {
      same = false;
      break;
    }
    if (midLine && i == firstLine) {
      // The part of a line before the window is not there: fill the rest of it exactly, the
      // fewest columns (clusters) that reach the next line's start.
      const std::int32_t want = lines.LineEnd(i) - from;
      int low = 1;
      int high = std::max(1, want);
      while (low < high) {
        const int mid = low + (high - low) / 2;
        line.setNumColumns(mid, textWidth);
        if (line.textLength() >= want) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      line.setNumColumns(low, textWidth);
      same = line.textLength() == want;
    } else {
      same = line.textStart() == box.start - from;
      line.setLineWidth(textWidth);
    }
    line.setPosition(QPointF(0, box.top));
  }
  layout->endLayout();
  ++layoutCount_;
  if (!same && (w.from > 0 || midLine)) return nullptr;
  w.origin = from;
  return layout;
}

void MessageTextLayout::Prepare(int row, const ParagraphSpan& span, const ParagraphLines& lines, int first, int last,
                                int textWidth) {
  if (DrawnWhole(lines)) {
    (void)Whole(row, span, lines, textWidth);
    return;
  }
  for (int chunk = first / kChunkLines; chunk <= last / kChunkLines; ++chunk) {
    (void)Chunk(row, span, lines, chunk, textWidth);
  }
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
  for (int chunk = first / kChunkLines; chunk <= last / kChunkLines; ++chunk) {
    const Entry& entry = Chunk(row, span, lines, chunk, textWidth);
    const Window& w = entry.window;
    const std::int32_t from = w.origin;
    QList<QTextLayout::FormatRange> ranges;
    for (const ParagraphFormat& f : formats) {
      const std::int32_t start = std::max(f.start, from);
      const std::int32_t end = std::min(f.end, lines.LineEnd(w.to));
      if (start < end) ranges.append({start - from, end - start, f.format});
    }
    // The chunk's own band: the context lines around it are drawn too, so that their ink
    // reaching into the band is there as the whole layout draws it, and cut at the band.
    // The paragraph's first and last chunks reach past its edges, as far as the row lets them.
    const qreal top = w.first == 0 ? -1e9 : origin.y() + lines.lines[static_cast<std::size_t>(w.first)].top;
    const qreal bottom = w.last == lines.Count() - 1 ? 1e9
                                                     : origin.y() + lines.lines[static_cast<std::size_t>(w.last)].top +
                                                           lines.LineHeight(w.last);
    QRectF band(clip.isValid() ? clip.left() : -1e9, top, clip.isValid() ? clip.width() : 2e9, bottom - top);
    if (clip.isValid()) band = band.intersected(clip);
    if (band.isEmpty()) continue;
    painter->save();
    painter->setClipRect(band, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    entry.layout->draw(painter, origin, ranges, band);
    painter->restore();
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

#include "chat/message_layout.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>
#include <QtMath>
#include <algorithm>
#include <string_view>

namespace corvanta::chat {
namespace {

// Block tables of single-block messages beyond those in use (they cost a split of a short
// text to make again).
constexpr std::size_t kMaxRecentRows = 1024;
// Laid-out blocks beyond those in use: a few screens of ordinary messages. The byte bound
// keeps a run of long blocks from piling up glyph data.
constexpr std::size_t kMaxLaidBlocks = 128;
constexpr qsizetype kMaxLaidBytes = 256 * 1024;

}  // namespace

std::size_t MessageLayoutCache::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = static_cast<std::uint32_t>(k.row);
  h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(k.block);
  h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(k.width);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

MessageLayoutCache::MessageLayoutCache() = default;
MessageLayoutCache::~MessageLayoutCache() = default;

MessageRowLayout* MessageLayoutCache::Find(int row) {
  auto it = rows_.find(row);
  return it == rows_.end() ? nullptr : &it->second;
}

void MessageLayoutCache::Estimate(MessageRowLayout& layout, const BlockEstimate& estimate) {
  // The row's guess counts one line per line feed plus one, and one per `charsPerLine`
  // bytes of the whole text. Spreading the second part over the blocks by their running
  // length (rounding the running total, not each block) makes the blocks add up to it.
  const qint64 cpl = std::max<qint64>(1, estimate.charsPerLine);
  std::vector<int> heights(layout.blocks.size());
  qint64 running = 0;
  qint64 linesSoFar = 0;
  for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
    running += layout.blocks[b].length;
    const qint64 lines = running / cpl;
    const qint64 paragraphs = layout.blocks[b].lineFeeds + (b == 0 ? 1 : 0);
    heights[b] = static_cast<int>(std::min<qint64>((paragraphs + lines - linesSoFar) * estimate.lineSpacing, 1 << 24));
    linesSoFar = lines;
  }
  layout.heights.Assign(std::move(heights));
  layout.measured.assign(layout.blocks.size(), 0);
  layout.unmeasured = static_cast<int>(layout.blocks.size());
}

MessageRowLayout& MessageLayoutCache::Open(int row, const TextSource& text, int textWidth,
                                           const BlockEstimate& estimate, int knownContentHeight) {
  auto [it, made] = rows_.try_emplace(row);
  MessageRowLayout& layout = it->second;
  layout.used = pass_;
  if (made) {
    const QByteArray bytes = text();
    layout.blocks = SplitIntoBlocks(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (layout.blocks.size() == 1) {
      recentRows_.push_front(row);
      layout.recent = recentRows_.begin();
      layout.inRecent = true;
    }
  } else if (layout.inRecent) {
    recentRows_.splice(recentRows_.begin(), recentRows_, layout.recent);
  }
  if (made || layout.textWidth != textWidth) {
    layout.textWidth = textWidth;
    Estimate(layout, estimate);
    if (knownContentHeight >= 0 && layout.blocks.size() == 1) {
      layout.heights.Set(0, knownContentHeight);
      layout.measured[0] = 1;
      layout.unmeasured = 0;
    }
  }
  TrimRows();
  return layout;
}

void MessageLayoutCache::TrimRows() {
  while (recentRows_.size() > kMaxRecentRows) {
    auto it = rows_.find(recentRows_.back());
    if (it->second.used == pass_) break;  // in use, and so is everything more recent
    recentRows_.pop_back();
    // The view keeps a measured row's height; the one block's height follows from it.
    rows_.erase(it);
  }
}

const QTextLayout& MessageLayoutCache::Layout(int row, const MessageRowLayout& layout, int block, const QFont& font,
                                              const TextSource& text) {
  return *Entry(row, layout, block, font, text).layout;
}

MessageLayoutCache::Laid& MessageLayoutCache::Entry(int row, const MessageRowLayout& layout, int block,
                                                    const QFont& font, const TextSource& text) {
  const Key key{row, block, layout.textWidth};
  if (auto hit = laid_.find(key); hit != laid_.end()) {
    hit->second->used = pass_;
    laidOrder_.splice(laidOrder_.begin(), laidOrder_, hit->second);
    return *hit->second;
  }

  ++layoutCount_;
  const TextBlock& span = layout.blocks[static_cast<std::size_t>(block)];
  const QByteArray bytes = text();
  const auto available = static_cast<qsizetype>(bytes.size());
  const qsizetype from = std::min(span.start, available);
  QString part = ForLayout(
      std::string_view(bytes.constData() + from, static_cast<std::size_t>(std::min(span.length, available - from))));
  // A line separator at the end of a text opens one more, empty, line. Within the whole
  // message the next block's first line is that line, so only the last block keeps it.
  if (block + 1 < static_cast<int>(layout.blocks.size()) && part.endsWith(QChar::LineSeparator)) part.chop(1);
  auto laid = std::make_unique<QTextLayout>(part, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid->setTextOption(option);
  laid->setCacheEnabled(true);
  laid->beginLayout();
  // Whole pixels per line, so that blocks stack exactly as the lines of one layout would.
  int y = 0;
  for (QTextLine line = laid->createLine(); line.isValid(); line = laid->createLine()) {
    line.setLineWidth(layout.textWidth);
    line.setPosition(QPointF(0, y));
    y += qCeil(line.height());
  }
  laid->endLayout();

  laidOrder_.push_front(Laid{key, std::move(laid), y, span.length, pass_});
  laid_.emplace(key, laidOrder_.begin());
  laidBytes_ += span.length;
  TrimLayouts();  // never the entry just made: it is in use
  return laidOrder_.front();
}

int MessageLayoutCache::Measure(int row, MessageRowLayout& layout, int block, const QFont& font,
                                const TextSource& text) {
  const auto b = static_cast<std::size_t>(block);
  if (layout.measured[b] != 0) return 0;
  const int height = Entry(row, layout, block, font, text).height;
  const int delta = height - layout.heights.Height(block);
  layout.heights.Set(block, height);
  layout.measured[b] = 1;
  --layout.unmeasured;
  return delta;
}

void MessageLayoutCache::TrimLayouts() {
  while (!laidOrder_.empty() && (laidOrder_.size() > kMaxLaidBlocks || laidBytes_ > kMaxLaidBytes)) {
    Laid& oldest = laidOrder_.back();
    if (oldest.used == pass_) break;
    laidBytes_ -= oldest.bytes;
    laid_.erase(oldest.key);
    laidOrder_.pop_back();
  }
}

void MessageLayoutCache::ForgetLayouts(int row) {
  for (auto it = laidOrder_.begin(); it != laidOrder_.end();) {
    if (it->key.row == row) {
      laidBytes_ -= it->bytes;
      laid_.erase(it->key);
      it = laidOrder_.erase(it);
    } else {
      ++it;
    }
  }
}

void MessageLayoutCache::Forget(int row) {
  if (auto it = rows_.find(row); it != rows_.end()) {
    if (it->second.inRecent) recentRows_.erase(it->second.recent);
    rows_.erase(it);
  }
  ForgetLayouts(row);
}

void MessageLayoutCache::Clear() {
  rows_.clear();
  recentRows_.clear();
  laid_.clear();
  laidOrder_.clear();
  laidBytes_ = 0;
}

}  // namespace corvanta::chat

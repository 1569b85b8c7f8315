#include "chat/message_layout.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>
#include <QtMath>
#include <algorithm>

namespace corvanta::chat {
namespace {

// Loaded message texts beyond those in use: enough for scrolling back and forth through
// ordinary messages without converting them again.
constexpr std::size_t kMaxLoadedTexts = 512;
constexpr qsizetype kMaxLoadedChars = 1 << 20;
// Laid-out blocks beyond those in use: a few screens of ordinary messages. The character
// bound keeps a run of long blocks from piling up glyph data.
constexpr std::size_t kMaxLaidBlocks = 128;
constexpr qsizetype kMaxLaidChars = 256 * 1024;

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

void MessageLayoutCache::LoadText(int row, MessageRowLayout& layout, const std::function<QString()>& text) {
  if (layout.textLoaded) {
    loadedOrder_.splice(loadedOrder_.begin(), loadedOrder_, layout.loaded);
    return;
  }
  layout.text = text();
  layout.textLoaded = true;
  loadedOrder_.push_front(row);
  layout.loaded = loadedOrder_.begin();
  loadedChars_ += layout.text.size();
}

void MessageLayoutCache::Estimate(MessageRowLayout& layout, const BlockEstimate& estimate) const {
  // The row's guess counts one line per line feed plus one, and one per `charsPerLine`
  // bytes of the whole text. Spreading the second part over the blocks by their running
  // length (rounding the running total, not each block) makes the blocks add up to it.
  const qint64 units = std::max<qint64>(1, layout.text.size());
  const qint64 cpl = std::max<qint64>(1, estimate.charsPerLine);
  std::vector<int> heights(layout.blocks.size());
  qint64 running = 0;
  qint64 linesSoFar = 0;
  for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
    running += layout.blocks[b].length;
    const qint64 lines = running * estimate.rowBytes / units / cpl;
    const qint64 paragraphs = layout.blocks[b].lineFeeds + (b == 0 ? 1 : 0);
    heights[b] = static_cast<int>(std::min<qint64>((paragraphs + lines - linesSoFar) * estimate.lineSpacing, 1 << 24));
    linesSoFar = lines;
  }
  layout.heights.Assign(std::move(heights));
  layout.measured.assign(layout.blocks.size(), 0);
  layout.unmeasured = static_cast<int>(layout.blocks.size());
}

MessageRowLayout& MessageLayoutCache::Open(int row, const std::function<QString()>& text, int textWidth,
                                           const BlockEstimate& estimate, int knownContentHeight) {
  auto [it, made] = rows_.try_emplace(row);
  MessageRowLayout& layout = it->second;
  layout.used = pass_;
  LoadText(row, layout, text);
  if (made) layout.blocks = SplitIntoBlocks(layout.text);
  if (made || layout.textWidth != textWidth) {
    layout.textWidth = textWidth;
    Estimate(layout, estimate);
    if (knownContentHeight >= 0 && layout.blocks.size() == 1) {
      layout.heights.Set(0, knownContentHeight);
      layout.measured[0] = 1;
      layout.unmeasured = 0;
    }
  }
  TrimTexts();
  return layout;
}

void MessageLayoutCache::TrimTexts() {
  while (!loadedOrder_.empty() && (loadedOrder_.size() > kMaxLoadedTexts || loadedChars_ > kMaxLoadedChars)) {
    auto it = rows_.find(loadedOrder_.back());
    if (it->second.used == pass_) break;  // in use, and so is everything more recent
    loadedOrder_.pop_back();
    loadedChars_ -= it->second.text.size();
    // One measured block is all there is to a short message, and the view keeps its height.
    if (it->second.blocks.size() == 1 || it->second.unmeasured == static_cast<int>(it->second.blocks.size())) {
      rows_.erase(it);
    } else {
      it->second.text = QString();
      it->second.textLoaded = false;
    }
  }
}

const QTextLayout& MessageLayoutCache::Layout(int row, const MessageRowLayout& layout, int block, const QFont& font) {
  return *Entry(row, layout, block, font).layout;
}

MessageLayoutCache::Laid& MessageLayoutCache::Entry(int row, const MessageRowLayout& layout, int block,
                                                    const QFont& font) {
  const Key key{row, block, layout.textWidth};
  if (auto hit = laid_.find(key); hit != laid_.end()) {
    hit->second->used = pass_;
    laidOrder_.splice(laidOrder_.begin(), laidOrder_, hit->second);
    return *hit->second;
  }

  ++layoutCount_;
  const TextBlock& span = layout.blocks[static_cast<std::size_t>(block)];
  QString text = ForLayout(QStringView(layout.text).mid(span.start, span.length));
  // A line separator at the end of a text opens one more, empty, line. Within the whole
  // message the next block's first line is that line, so only the last block keeps it.
  if (block + 1 < static_cast<int>(layout.blocks.size()) && text.endsWith(QChar::LineSeparator)) text.chop(1);
  auto laid = std::make_unique<QTextLayout>(text, font);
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

  const qsizetype chars = span.length;
  laidOrder_.push_front(Laid{key, std::move(laid), y, chars, pass_});
  laid_.emplace(key, laidOrder_.begin());
  laidChars_ += chars;
  TrimLayouts();  // never the entry just made: it is in use
  return laidOrder_.front();
}

int MessageLayoutCache::Measure(int row, MessageRowLayout& layout, int block, const QFont& font) {
  const auto b = static_cast<std::size_t>(block);
  if (layout.measured[b] != 0) return 0;
  const int height = Entry(row, layout, block, font).height;
  const int delta = height - layout.heights.Height(block);
  layout.heights.Set(block, height);
  layout.measured[b] = 1;
  --layout.unmeasured;
  return delta;
}

void MessageLayoutCache::TrimLayouts() {
  while (!laidOrder_.empty() && (laidOrder_.size() > kMaxLaidBlocks || laidChars_ > kMaxLaidChars)) {
    Laid& oldest = laidOrder_.back();
    if (oldest.used == pass_) break;
    laidChars_ -= oldest.chars;
    laid_.erase(oldest.key);
    laidOrder_.pop_back();
  }
}

void MessageLayoutCache::ForgetLayouts(int row) {
  for (auto it = laidOrder_.begin(); it != laidOrder_.end();) {
    if (it->key.row == row) {
      laidChars_ -= it->chars;
      laid_.erase(it->key);
      it = laidOrder_.erase(it);
    } else {
      ++it;
    }
  }
}

void MessageLayoutCache::Forget(int row) {
  if (auto it = rows_.find(row); it != rows_.end()) {
    if (it->second.textLoaded) {
      loadedChars_ -= it->second.text.size();
      loadedOrder_.erase(it->second.loaded);
    }
    rows_.erase(it);
  }
  ForgetLayouts(row);
}

void MessageLayoutCache::Clear() {
  rows_.clear();
  loadedOrder_.clear();
  loadedChars_ = 0;
  laid_.clear();
  laidOrder_.clear();
  laidChars_ = 0;
}

}  // namespace corvanta::chat

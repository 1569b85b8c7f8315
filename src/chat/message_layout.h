#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chat/row_heights.h"
#include "chat/text_blocks.h"

class QFont;
class QTextLayout;

namespace corvanta::chat {

// One message as the list lays it out: cut into blocks, with a height per block at one text
// width: exact for the blocks laid out so far, estimated for the rest. The text itself stays
// in the model: each block is converted to a QString when it is laid out.
struct MessageRowLayout {
  std::vector<TextBlock> blocks;
  RowHeights heights;  // per block, with their offsets
  std::vector<std::uint8_t> measured;
  int unmeasured = 0;
  int textWidth = -1;
  std::uint64_t used = 0;
  bool inRecent = false;  // in the recently-used order (single blocks only)
  std::list<int>::iterator recent;

  [[nodiscard]] int ContentHeight() const { return static_cast<int>(heights.Total()); }
};

// How tall an unmeasured block probably is: its lines counted from its line feeds and its
// length in UTF-8 bytes (as the view's row guesses count them), at so many bytes a line.
struct BlockEstimate {
  qint64 charsPerLine = 1;
  qint64 lineSpacing = 1;
};

// The message's UTF-8, fetched when a block table is made or a block laid out.
using TextSource = std::function<QByteArray()>;

// The laid-out text of the message list, bounded: laid-out blocks and block tables are kept
// for what was used recently, and everything used since the last BeginPass() is kept
// whatever the budgets, so a screen never evicts its own blocks. The tables of messages of
// more than one block are kept: they are small and hold the measured heights.
class MessageLayoutCache {
 public:
  MessageLayoutCache();
  ~MessageLayoutCache();
  MessageLayoutCache(const MessageLayoutCache&) = delete;
  MessageLayoutCache& operator=(const MessageLayoutCache&) = delete;

  // Starts a layout pass: what it uses is kept until the next one.
  void BeginPass() { ++pass_; }

  // The row's block table (made from `text` if need be). A new table, or one made for
  // another width, starts with every block estimated, so that the blocks add up to the
  // view's own guess for the row; `knownContentHeight` >= 0 says the row was measured whole
  // at this width before and, for a single block, saves laying it out again.
  MessageRowLayout& Open(int row, const TextSource& text, int textWidth, const BlockEstimate& estimate,
                         int knownContentHeight);
  [[nodiscard]] MessageRowLayout* Find(int row);

  // Lays out block `block` of an opened row (unless cached) and makes its height real.
  // Returns the change of the block's height.
  int Measure(int row, MessageRowLayout& layout, int block, const QFont& font, const TextSource& text);
  // The block laid out at the row's width, for drawing.
  [[nodiscard]] const QTextLayout& Layout(int row, const MessageRowLayout& layout, int block, const QFont& font,
                                          const TextSource& text);

  void Forget(int row);
  void Clear();

  // Test hook: how many blocks have been laid out so far.
  [[nodiscard]] std::uint64_t layoutCount() const { return layoutCount_; }

 private:
  struct Key {
    int row;
    int block;
    int width;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Laid {
    Key key;
    std::unique_ptr<QTextLayout> layout;
    int height;
    qsizetype bytes;
    std::uint64_t used;
  };

  Laid& Entry(int row, const MessageRowLayout& layout, int block, const QFont& font, const TextSource& text);
  static void Estimate(MessageRowLayout& layout, const BlockEstimate& estimate);
  void TrimRows();
  void TrimLayouts();
  void ForgetLayouts(int row);

  std::uint64_t pass_ = 1;
  std::unordered_map<int, MessageRowLayout> rows_;
  std::list<int> recentRows_;  // single-block rows, most recently used first
  std::list<Laid> laidOrder_;  // most recently used first
  std::unordered_map<Key, std::list<Laid>::iterator, KeyHash> laid_;
  qsizetype laidBytes_ = 0;
  std::uint64_t layoutCount_ = 0;
};

}  // namespace corvanta::chat

/*
 * Keeps each height twice, plain in heights_ and summed in tree_, and every change must update
 * both. Node i of the tree sums the LowBit(i) rows that end with row i - 1.
 */
#include "chat/row_heights.h"

#include <bit>
#include <utility>

namespace corvanta::chat {
namespace {

// The lowest set bit: LowBit(12) is 4, so node 12 covers rows 8 to 11.
constexpr std::size_t LowBit(std::size_t i) { return i & (~i + 1); }

}  // namespace

void RowHeights::Assign(std::vector<int> heights) {
  heights_ = std::move(heights);
  const std::size_t n = heights_.size();
  tree_.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    tree_[i] += heights_[i - 1];
    const std::size_t parent = i + LowBit(i);
    // Node i is complete by now, as its children have smaller indexes, so one pass is enough.
    if (parent <= n) tree_[parent] += tree_[i];
  }
}

void RowHeights::Append(int height) {
  if (tree_.empty()) tree_.push_back(0);
  const std::size_t i = heights_.size() + 1;
  heights_.push_back(height);
  // The new node covers (i - LowBit(i), i]: its own height plus the rows before it in that span.
  tree_.push_back(height + Top(static_cast<int>(i - 1)) - Top(static_cast<int>(i - LowBit(i))));
}

void RowHeights::Set(int row, int height) {
  auto& slot = heights_[static_cast<std::size_t>(row)];
  const std::int64_t delta = height - slot;
  if (delta == 0) return;
  slot = height;
  for (std::size_t i = static_cast<std::size_t>(row) + 1; i < tree_.size(); i += LowBit(i)) tree_[i] += delta;
}

std::int64_t RowHeights::Top(int row) const {
  std::int64_t sum = 0;
  for (std::size_t i = static_cast<std::size_t>(row); i > 0; i -= LowBit(i)) sum += tree_[i];
  return sum;
}

int RowHeights::RowAt(std::int64_t y) const {
  const std::size_t n = heights_.size();
  if (n == 0) return -1;
  if (y <= 0) return 0;
  // Binary lifting: the largest count of leading rows whose total height is <= y.
  std::size_t pos = 0;
  std::int64_t remaining = y;
  for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    const std::size_t next = pos + step;
    // With heights 10, 20, 30 and y = 30, step 2 takes node 2 (sum 30) and step 1 fails, giving
    // row 2: a boundary belongs to the row below it.
    if (next <= n && tree_[next] <= remaining) {
      pos = next;
      remaining -= tree_[next];
    }
  }
  return pos >= n ? static_cast<int>(n - 1) : static_cast<int>(pos);
}

}  // namespace corvanta::chat

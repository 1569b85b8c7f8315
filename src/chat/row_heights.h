#pragma once

#include <cstdint>
#include <vector>

namespace corvanta::chat {

// Row heights with their running offsets. Kept as a Fenwick tree so that changing one
// height, finding a row's top and finding the row at an offset stay O(log n) with
// 10,000+ rows; a plain prefix array would make every measurement O(n).
class RowHeights {
 public:
  // Replaces every row; O(n).
  void Assign(std::vector<int> heights);
  void Append(int height);
  void Set(int row, int height);

  [[nodiscard]] int Count() const { return static_cast<int>(heights_.size()); }
  [[nodiscard]] int Height(int row) const { return heights_[static_cast<std::size_t>(row)]; }
  // Sum of the heights of the rows above `row` (row == Count() gives Total()).
  [[nodiscard]] std::int64_t Top(int row) const;
  [[nodiscard]] std::int64_t Total() const { return Top(Count()); }
  // The row whose span [Top, Top + Height) holds `y`, clamped to [0, Count() - 1];
  // -1 when there are no rows.
  [[nodiscard]] int RowAt(std::int64_t y) const;

 private:
  std::vector<int> heights_;
  std::vector<std::int64_t> tree_;  // 1-based Fenwick sums; tree_[0] unused
};

}  // namespace corvanta::chat

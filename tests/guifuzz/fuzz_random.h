#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace corvanta::guifuzz {

// The fuzzer's one source of choices: a seeded generator, so that a seed gives the same run.
// Draws with plain modulo arithmetic, whose results, unlike the standard distributions', do not
// differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // 0 .. n-1 (0 when n is 0).
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine_() % n); }
  // lo .. hi, both included.
  int Between(int lo, int hi) {
    return lo + static_cast<int>(Below(static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1)));
  }
  // True `percent` times in a hundred.
  bool Percent(int percent) { return static_cast<int>(Below(100)) < percent; }

  template <class Container>
  const auto& Pick(const Container& items) {
    return items[Below(std::size(items))];
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace corvanta::guifuzz

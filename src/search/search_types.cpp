#include "search/search_types.h"

namespace corvanta::search {

std::string CountText(const SearchCount& count) {
  const std::string digits = std::to_string(count.count);
  // Appended digit by digit, not inserted: GCC 12 at -O3 takes an insert into a short string for
  // an overlapping copy (-Wrestrict, a false positive).
  std::string text;
  text.reserve(digits.size() + digits.size() / 3 + 1);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  if (count.capped) text.push_back('+');
  return text;
}

}  // namespace corvanta::search

#include "search/search_types.h"

namespace corvanta::search {

std::string CountText(const SearchCount& count) {
  std::string digits = std::to_string(count.count);
  for (std::size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, ",");
  }
  if (count.capped) digits.push_back('+');
  return digits;
}

}  // namespace corvanta::search

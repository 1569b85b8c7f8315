#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

// Finding a literal string in a text case-insensitively, as a browser's find does: for the find
// bar of the open conversation, and for marking matches in search results. Both sides are
// compared in their folded forms (search/case_fold.h), so find agrees with search.
namespace corvanta::search {

// A range of bytes [begin, end) of the ORIGINAL text, on character boundaries.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct FindOptions {
  // Stop after this many matches (the rest are not looked for).
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

// The non-overlapping occurrences of `foldedNeedle` in `text`, leftmost first, each as the bytes
// of `text` it covers. `foldedNeedle` must already be folded (FoldCase of what the user typed):
// fold it once for a whole conversation rather than once per message. An empty needle has no
// occurrences. The text is folded into a buffer of the calling thread that is kept for the next
// call, so calling this for every message of a conversation allocates nothing after the first
// long one; no copy of any text outlives the call.
[[nodiscard]] std::vector<ByteRange> FindAll(std::string_view text, std::string_view foldedNeedle,
                                             const FindOptions& options = {});

// How many occurrences FindAll would return, without building the list.
[[nodiscard]] std::size_t CountAll(std::string_view text, std::string_view foldedNeedle,
                                   const FindOptions& options = {});

}  // namespace corvanta::search

#include "search/find_text.h"

#include "search/case_fold.h"

namespace corvanta::search {
namespace {

// Per thread, so the find bar's thread and the search worker never share one.
FoldedText& ThreadFolded() {
  thread_local FoldedText folded;
  return folded;
}

// Calls `found(foldedBegin, foldedEnd)` for each occurrence until it returns false.
template <class Found>
void ForEachMatch(std::string_view folded, std::string_view needle, std::size_t limit, Found&& found) {
  if (needle.empty()) return;
  std::size_t count = 0;
  // A match of valid UTF-8 in valid UTF-8 always starts and ends on character boundaries, so a
  // plain byte search of the folded texts is a search by characters.
  for (std::size_t at = folded.find(needle); at != std::string_view::npos && count < limit;
       at = folded.find(needle, at + needle.size())) {
    found(at, at + needle.size());
    ++count;
  }
}

}  // namespace

std::vector<ByteRange> FindAll(std::string_view text, std::string_view foldedNeedle, const FindOptions& options) {
  std::vector<ByteRange> out;
  if (foldedNeedle.empty() || options.limit == 0) return out;
  FoldedText& folded = ThreadFolded();
  folded.Assign(text);
  ForEachMatch(folded.text(), foldedNeedle, options.limit, [&](std::size_t begin, std::size_t end) {
    out.push_back({folded.OriginalOffset(begin), folded.OriginalOffset(end)});
  });
  return out;
}

std::size_t CountAll(std::string_view text, std::string_view foldedNeedle, const FindOptions& options) {
  if (foldedNeedle.empty() || options.limit == 0) return 0;
  thread_local std::string folded;
  FoldCaseInto(text, folded);
  std::size_t count = 0;
  ForEachMatch(folded, foldedNeedle, options.limit, [&](std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace corvanta::search

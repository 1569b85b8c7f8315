/*
 * Cleans and joins slash-separated paths by text alone, without touching the file system. JoinPath
 * glues its non-empty elements together and hands the result to CleanPath, which keeps a stack of
 * views into its input and builds the output from what is left.
 */
#include "common/path.h"

#include <vector>

namespace corvanta {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." is never popped: "../../a" stays whole, while "a/../b" becomes "b" and the
      // rooted "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  // Returned before `out` exists: GCC 12 at -O3 takes assigning "." to it for an overlapping
  // copy (-Wrestrict, a false positive).
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  if (joined.empty()) return {};
  return CleanPath(joined);
}

}  // namespace corvanta

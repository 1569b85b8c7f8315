#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "search/find_text.h"

// One-line excerpts of message texts for lists: a search result's line around its match, and the
// start of a session's first message. Both are plain text for a label: valid UTF-8, line breaks,
// tabs and other control characters as blanks, cut only between user-perceived characters
// (grapheme clusters: an emoji sequence or a letter with its combining marks is never split),
// and "…" where text was left out.
namespace corvanta::search {

inline constexpr std::string_view kEllipsis = "\u2026";

struct Snippet {
  std::string text;
  // The match inside `text`, in bytes of `text` (a label that counts UTF-16 units converts the
  // two parts before and inside it).
  ByteRange match;
};

struct SnippetWidth {
  std::size_t before = 30;  // characters kept before the match, at most
  std::size_t total = 120;  // characters in all, at most (the match may be cut to fit)
};

// The excerpt of `text` around `match` (bytes of `text`, as FindAll gives them).
[[nodiscard]] Snippet MakeSnippet(std::string_view text, ByteRange match, const SnippetWidth& width = {});

// The start of `text` on one line, at most `maxCharacters` characters, leading blanks dropped.
[[nodiscard]] std::string OneLinePreview(std::string_view text, std::size_t maxCharacters = 100);

}  // namespace corvanta::search

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "search/find_text.h"
#include "search/order.h"
#include "search/snippet.h"

// The records search hands out. All are copies; none refers back into the engine.
namespace corvanta::search {

// How far the index has got. While it is being built, searches answer from the messages
// indexed so far (the oldest ones first); `bypassed` means no index could be kept (for example
// a read-only cache folder) and searches read every message instead: slower, never wrong.
struct IndexProgress {
  enum class State {
    kStarting,     // the worker has not looked at the index yet
    kBuilding,     // catching up: `indexed` of `total` messages are searchable
    kReady,        // every message of the database is indexed
    kBypassed,     // no index: every search reads the database
    kUnavailable,  // the database itself cannot be read (searches fail with an error)
  };
  State state = State::kStarting;
  std::int64_t indexed = 0;
  std::int64_t total = 0;  // messages in the database, as far as known

  friend bool operator==(const IndexProgress&, const IndexProgress&) = default;
};

// A search as the user typed it.
struct SearchRequest {
  std::string text;        // literal; split at white space into words that must all appear
  std::size_t limit = 50;  // hits in the page
  // For the next page: the key of the last hit of the page before. Only older hits come then.
  std::optional<MessageKey> after;
  // Whether to count the matches (up to kCountCap) once the page is out. Pointless for a page
  // after the first.
  bool count = true;
};

// One message that contains every word.
struct MessageHit {
  MessageKey key;  // where it stands; the cursor for the next page
  std::string messageID;
  std::string sessionID;
  std::string sessionTitle;  // empty when its session row is missing
  std::string role;
  ZonedTime timestamp;
  // The first occurrence of any of the words in the message's content, in bytes of the content
  // as stored (what GetSession returns), for jumping to it and marking it.
  ByteRange match;
  // One line around it, with the match's place in the line.
  Snippet snippet;
};

struct SearchPage {
  std::vector<MessageHit> hits;  // newest first, as the store orders messages (reversed)
  // True when the page is full: a next page (SearchRequest::after) may hold more.
  bool mayHaveMore = false;
  // What the page was searched in: while the index is being built, only `indexed` messages.
  IndexProgress progress;
};

// Matches are counted up to this many; above it the count reads "1,000+".
inline constexpr std::size_t kCountCap = 1000;

struct SearchCount {
  std::size_t count = 0;  // exact when !capped; kCountCap when capped
  bool capped = false;    // more than kCountCap messages match
};

// "0", "7", "1,000" or "1,000+".
[[nodiscard]] std::string CountText(const SearchCount& count);

// One stored session as the empty query lists it.
struct SessionSummary {
  std::string id;
  std::string title;
  ZonedTime updatedAt;  // the zero time when the stored value is no time
  // The start of its first user message (first by insertion order), one line, at most 100
  // characters and "…" when cut; empty when it has none.
  std::string firstUserMessage;
};

struct SessionPage {
  std::vector<SessionSummary> sessions;  // most recently updated first, as ListSessions orders them
  std::int64_t total = 0;                // sessions stored in all
};

}  // namespace corvanta::search

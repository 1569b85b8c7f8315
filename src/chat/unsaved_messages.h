#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "storage/sqlite_store.h"

namespace corvanta::chat {

// Messages that are shown but whose save failed (a full disk, a read-only file system, a lock
// held by another program past the busy timeout): kept here, in the order they were made, until
// a retry stores them with their own ID, session and timestamp. Without this a message the user
// saw would be missing the next time its session is opened.
//
// A retry goes through the order made and stops at the first message that still fails: what
// fails one save (the disk, the lock) fails the next one too, and stopping keeps the file's
// insertion order that of the screen even among messages with the same instant.
class UnsavedMessages {
 public:
  // The save a retry makes; it must never wait for a lock (SaveAttempt::kRetry).
  using Save = std::function<Status(const storage::Message&)>;

  // A session that still holds unsaved messages, for the report at close.
  struct Lost {
    std::string sessionTitle;
    std::size_t count = 0;
  };

  // Keeps a copy of `message`, whose save just failed; `sessionTitle` names its session in the
  // report at close.
  void Keep(const storage::Message& message, std::string sessionTitle);

  struct Saved {
    std::string messageID;
    std::string sessionID;
  };
  // Saves again what is kept, oldest first, until one fails. Returns the messages saved.
  std::vector<Saved> RetryAll(const Save& save);

  [[nodiscard]] bool empty() const { return kept_.empty(); }
  [[nodiscard]] bool Contains(std::string_view messageID) const;
  // The unsaved messages of one session, in the order made.
  [[nodiscard]] std::vector<storage::Message> Of(std::string_view sessionID) const;
  // Per session still holding any, in the order of each session's first unsaved message.
  [[nodiscard]] std::vector<Lost> BySession() const;

  // How long to wait before the next timed retry: 1 s after a message is first kept, doubling
  // with each retry that leaves messages kept, up to a minute; back to 1 s once none are left.
  [[nodiscard]] std::chrono::milliseconds NextDelay() const { return delay_; }
  void RetryFailed();

  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{60'000};

 private:
  struct Kept {
    storage::Message message;
    std::string sessionTitle;
  };
  std::vector<Kept> kept_;
  std::chrono::milliseconds delay_ = kFirstDelay;
};

// `stored` (a session as read, oldest first) with `unsaved` of the same session merged in by
// instant, a stored message first where instants are equal; an unsaved message whose ID is
// already stored (its save stored it and still reported an error) is not shown twice.
[[nodiscard]] std::vector<storage::Message> MergeUnsaved(std::vector<storage::Message> stored,
                                                         std::vector<storage::Message> unsaved);

}  // namespace corvanta::chat

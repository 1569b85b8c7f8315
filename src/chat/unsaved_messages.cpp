/*
 * Keeps failed saves in one vector in arrival order, so whatever a retry stores is a prefix of it.
 * RetryAll() shortens the vector and puts the delay back once it is empty, while lengthening the
 * delay is left to a separate RetryFailed() call. MergeUnsaved() stands apart from the class and
 * joins such messages with those read from the store.
 */
#include "chat/unsaved_messages.h"

#include <algorithm>
#include <unordered_set>

namespace corvanta::chat {

void UnsavedMessages::Keep(const storage::Message& message, std::string sessionTitle) {
  kept_.push_back(Kept{message, std::move(sessionTitle)});
}

std::vector<UnsavedMessages::Saved> UnsavedMessages::RetryAll(const Save& save) {
  std::vector<Saved> saved;
  std::size_t done = 0;
  while (done < kept_.size() && save(kept_[done].message)) {
    saved.push_back(Saved{kept_[done].message.ID, kept_[done].message.SessionID});
    ++done;
  }
  // Only the saved prefix goes: if the third of five fails, `done` is 2 and the last three stay in
  // order.
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(done));
  if (kept_.empty()) delay_ = kFirstDelay;
  return saved;
}

// The waits run 1, 2, 4, 8, 16 and 32 s, then 60 s, as 64 s is over the cap.
void UnsavedMessages::RetryFailed() { delay_ = std::min(delay_ * 2, kLongestDelay); }

bool UnsavedMessages::Contains(std::string_view messageID) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.message.ID == messageID; });
}

std::vector<storage::Message> UnsavedMessages::Of(std::string_view sessionID) const {
  std::vector<storage::Message> out;
  for (const Kept& k : kept_) {
    if (k.message.SessionID == sessionID) out.push_back(k.message);
  }
  return out;
}

std::vector<UnsavedMessages::Lost> UnsavedMessages::BySession() const {
  std::vector<Lost> lost;
  // These views point into `kept_`, which must not change while they are used.
  std::vector<std::string_view> sessions;  // parallel to `lost`
  for (const Kept& k : kept_) {
    const auto at = std::find(sessions.begin(), sessions.end(), k.message.SessionID);
    if (at != sessions.end()) {
      ++lost[static_cast<std::size_t>(at - sessions.begin())].count;
      continue;
    }
    sessions.push_back(k.message.SessionID);
    lost.push_back(Lost{k.sessionTitle, 1});
  }
  return lost;
}

std::vector<storage::Message> MergeUnsaved(std::vector<storage::Message> stored,
                                           std::vector<storage::Message> unsaved) {
  if (unsaved.empty()) return stored;
  {
    // The set holds views of the IDs in `stored`, so its scope ends before `stored` is moved from.
    std::unordered_set<std::string_view> storedIDs;
    for (const storage::Message& m : stored) storedIDs.insert(m.ID);
    std::erase_if(unsaved, [&](const storage::Message& m) { return storedIDs.contains(m.ID); });
  }
  if (unsaved.empty()) return stored;
  std::vector<storage::Message> merged = std::move(stored);
  // Appended behind the stored ones, because the stable sort keeps this order among equal
  // instants.
  merged.insert(merged.end(), std::make_move_iterator(unsaved.begin()), std::make_move_iterator(unsaved.end()));
  // Where the store will put them once saved: by instant, the later insertion last among
  // equal ones.
  std::stable_sort(merged.begin(), merged.end(), [](const storage::Message& a, const storage::Message& b) {
    return a.Timestamp.instant < b.Timestamp.instant;
  });
  return merged;
}

}  // namespace corvanta::chat

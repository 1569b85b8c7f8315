/*
 * Keeps a set of mark bits per message in one map, which Set alone changes and the queries read.
 * An entry lives only while it has a bit set, so a failed lookup means no marks.
 */
#include "chat/message_marks.h"

#include <algorithm>

namespace corvanta::chat {
namespace {

// LineOf walks this table, so its order is the order of the words in the line.
constexpr struct {
  Mark mark;
  std::string_view words;
} kWords[] = {
    {Mark::kNotSaved, "not saved yet"},
    {Mark::kWaiting, "waiting for a reply"},
    {Mark::kRequestFailed, "request failed"},
};

constexpr std::uint8_t Bit(Mark mark) { return static_cast<std::uint8_t>(mark); }

}  // namespace

bool MessageMarks::Set(const std::string& messageID, const std::string& sessionID, Mark mark, bool on) {
  const auto it = marks_.find(messageID);
  if (!on) {
    if (it == marks_.end() || (it->second.marks & Bit(mark)) == 0) return false;
    it->second.marks &= static_cast<std::uint8_t>(~Bit(mark));
    // With marks 3, clearing kWaiting leaves 1 and the entry stays; clearing kNotSaved then gives
    // 0 and drops it.
    if (it->second.marks == 0) marks_.erase(it);
    return true;
  }
  if (it == marks_.end()) {
    // The session is recorded only here; later calls for a message still in the map ignore
    // sessionID.
    marks_.emplace(messageID, Entry{sessionID, Bit(mark)});
    return true;
  }
  if ((it->second.marks & Bit(mark)) != 0) return false;
  it->second.marks |= Bit(mark);
  return true;
}

std::string MessageMarks::LineOf(std::string_view messageID) const {
  const auto it = marks_.find(messageID);
  if (it == marks_.end()) return {};
  std::string line;
  for (const auto& w : kWords) {
    if ((it->second.marks & Bit(w.mark)) == 0) continue;
    if (!line.empty()) line += " \u00b7 ";
    line += w.words;
  }
  return line;
}

bool MessageMarks::Has(std::string_view messageID, Mark mark) const {
  const auto it = marks_.find(messageID);
  return it != marks_.end() && (it->second.marks & Bit(mark)) != 0;
}

bool MessageMarks::AnyWaitingIn(std::string_view sessionID) const {
  // The map is keyed by message, so this scans the entries until one matches.
  return std::any_of(marks_.begin(), marks_.end(), [&](const auto& m) {
    return (m.second.marks & Bit(Mark::kWaiting)) != 0 && m.second.sessionID == sessionID;
  });
}

}  // namespace corvanta::chat

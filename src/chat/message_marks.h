#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvanta::chat {

// What a message's row says about it beyond its role and text, on the line under the role.
// Never stored, sent, copied or exported: the marks live here and in the list's model only.
enum class Mark : std::uint8_t {
  kNotSaved = 1,       // "not saved yet": its save failed; it is kept and retried
  kWaiting = 2,        // "waiting for a reply": a user message whose reply has not arrived
  kRequestFailed = 4,  // "request failed": a reply made from a failed call, in this run
};

// The marks of the messages that have any, by message ID, with each message's session (a
// waiting mark comes back when its session is shown again). Messages without marks take no
// room here.
class MessageMarks {
 public:
  // Sets or clears one mark; true when that changed anything.
  bool Set(const std::string& messageID, const std::string& sessionID, Mark mark, bool on);

  // The mark line of a message: its marks in the order above, joined by " · "; empty for none.
  [[nodiscard]] std::string LineOf(std::string_view messageID) const;
  [[nodiscard]] bool Has(std::string_view messageID, Mark mark) const;
  // Whether any message of the session waits for its reply.
  [[nodiscard]] bool AnyWaitingIn(std::string_view sessionID) const;
  [[nodiscard]] bool empty() const { return marks_.empty(); }

 private:
  struct Entry {
    std::string sessionID;
    std::uint8_t marks = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> marks_;
};

}  // namespace corvanta::chat

#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace corvanta::guifuzz {

struct Event;

// Another program on the same display that copies what it is told to: the clipboard and the
// primary selection then reach the program under test through the X server, as a copy made in
// any other application does, and go away when told to, as when that application quits.
class ClipboardOwner {
 public:
  // Runs `program --clipboard-owner`; null when it cannot be started.
  [[nodiscard]] static std::unique_ptr<ClipboardOwner> Start(const std::string& program);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Does a kClipboard event; false when the other program did not confirm it.
  bool Copy(const Event& event);

 private:
  ClipboardOwner(pid_t pid, int toChild, int fromChild) : pid_(pid), to_(toChild), from_(fromChild) {}

  pid_t pid_;
  int to_;
  int from_;
};

// The other program's main: applies the commands it reads on standard input until it ends.
int RunClipboardOwner(int argc, char** argv);

}  // namespace corvanta::guifuzz

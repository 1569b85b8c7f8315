#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/hang_limit.h"

namespace corvanta::testing {

// Where a test server holds requests until the test lets them go: a handler calls Hold(), the
// test waits until the requests it expects are held, acts, and releases them. Each hold takes a
// ticket in arrival order; a release may come before the hold it lets go. A stopping server
// closes its gate, which lets every hold go at once and tells the handler so.
class HoldGate {
 public:
  HoldGate() = default;
  HoldGate(const HoldGate&) = delete;
  HoldGate& operator=(const HoldGate&) = delete;

  // Waits until this hold is released; false when the gate was closed instead.
  bool Hold();

  // Lets the earliest hold not yet released go (or the next one to come).
  void ReleaseOne();
  // Lets every hold waiting now go; later ones wait again.
  void ReleaseHeld();
  // Lets every hold go, now and later.
  void Open();
  // As Open(), and Hold() says the gate was closed: for a server that is stopping.
  void Close();

  // How many holds are waiting now.
  [[nodiscard]] int held() const;
  // Waits until `n` holds are waiting at once; false when `limit` passed first.
  [[nodiscard]] bool WaitUntilHeld(int n, std::chrono::milliseconds limit = kHangLimit) const;
  // Waits until no hold is waiting; false when `limit` passed first.
  [[nodiscard]] bool WaitUntilNoneHeld(std::chrono::milliseconds limit = kHangLimit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::uint64_t issued_ = 0;    // tickets handed out
  std::uint64_t released_ = 0;  // tickets below this go on
  int held_ = 0;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace corvanta::testing

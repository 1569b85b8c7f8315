#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "support/hang_limit.h"

namespace corvanta::testing {

// Checks `done` about once a millisecond until it holds; false when `limit` passes first.
// `done` is checked before the first pause. The one polling loop of the tests: a wait that has
// more to do between checks (run the Qt event loop, RunUntil in event_loop.h) does it inside
// `done`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Other threads and processes (workers, servers, the program under test) get the
    // processor between checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvanta::testing

#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <thread>

#include "support/hang_limit.h"

namespace corvanta::testing {

// Runs the Qt event loop (posted events and deferred deletions included) until `done` holds;
// false when `limit` passes first. `done` is checked before anything runs.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Other threads (workers, servers) get the processor between rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the events pending now, deferred deletions included.
inline void RunPending() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace corvanta::testing

#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <chrono>
#include <functional>

#include "support/wait_until.h"

namespace corvanta::testing {

// Runs the Qt event loop (posted events and deferred deletions included) until `done` holds;
// false when `limit` passes first. `done` is checked before anything runs.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
  return WaitUntil(
      [&done] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return false;
      },
      limit);
}

// Runs the events pending now, deferred deletions included.
inline void RunPending() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace corvanta::testing

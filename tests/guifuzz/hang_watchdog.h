#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace corvanta::guifuzz {

// Watches the thread that made it (the UI thread) from a thread of its own. When that thread
// has not called Beat() for `limit`, the event loop is taken to hang: the watchdog prints what
// was last done and the hung thread's stack, and ends the process with kHangStatus.
class HangWatchdog {
 public:
  static constexpr int kHangStatus = 70;

  explicit HangWatchdog(std::chrono::milliseconds limit);
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  // The watched thread is alive and its event loop turning.
  void Beat();
  // What the watched thread does next, for the report.
  void Note(std::string what);

 private:
  void Watch();

  const std::chrono::milliseconds limit_;
  const pthread_t watched_;
  std::atomic<std::int64_t> lastBeat_;
  std::mutex mu_;
  std::condition_variable stopCV_;
  bool stop_ = false;
  std::string note_;
  std::thread thread_;
};

}  // namespace corvanta::guifuzz

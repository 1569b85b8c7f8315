/*
 * A second thread compares the time of the last beat with the limit and, after too long a silence,
 * reports and ends the process. A beat is one atomic store, so it never waits for a lock; the note
 * and the stop flag share mu_. Only the hung thread can walk its own stack here, so it is
 * interrupted by a signal.
 */
#include "hang_watchdog.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace corvanta::guifuzz {
namespace {

// Steady time, so that setting the system clock does not look like a hang.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs on the hung thread, interrupted wherever it is stuck.
void PrintStack(int) {
  static const char kTitle[] = "guifuzz: the UI thread is here:\n";
  (void)::write(STDERR_FILENO, kTitle, sizeof kTitle - 1);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#else
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
#endif
}

}  // namespace

HangWatchdog::HangWatchdog(std::chrono::milliseconds limit)
    : limit_(limit), watched_(::pthread_self()), lastBeat_(NowMs()) {
  struct sigaction action {};
  action.sa_handler = PrintStack;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR2, &action, nullptr);
  // Started last: SIGUSR2 would end the process if it came before the handler is installed.
  thread_ = std::thread([this] { Watch(); });
}

HangWatchdog::~HangWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stopCV_.notify_all();
  thread_.join();
}

void HangWatchdog::Beat() { lastBeat_.store(NowMs(), std::memory_order_relaxed); }

void HangWatchdog::Note(std::string what) {
  std::lock_guard<std::mutex> lock(mu_);
  note_ = std::move(what);
}

void HangWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  // False after 250 ms without a stop, so a limit of 10000 ms is noticed by about 10250.
  while (!stopCV_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
    const std::int64_t quiet = NowMs() - lastBeat_.load(std::memory_order_relaxed);
    if (quiet < limit_.count()) continue;
    std::fprintf(stderr, "guifuzz: HANG: the event loop has processed nothing for %lld ms; last: %s\n",
                 static_cast<long long>(quiet), note_.c_str());
    std::fflush(stderr);
    ::pthread_kill(watched_, SIGUSR2);
    lock.unlock();
    // The handler runs on the other thread; this leaves it time to print before the exit.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::fflush(stderr);
    ::_exit(kHangStatus);
  }
}

}  // namespace corvanta::guifuzz

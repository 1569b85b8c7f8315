#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace corvanta::testing {

// The longest the UI thread may go without running its event loop before the window counts as
// frozen. Generous on purpose (sanitizer builds on a loaded machine; a 50 MB message is stored,
// and a 50 MB error is put into its dialog, on the UI thread by design): it tells a window that
// waits on the network or lays out megabytes of text (half a minute to minutes) from one that
// does not, and says nothing about speed.
inline constexpr std::chrono::milliseconds kFreezeLimit{20'000};

// A timer on the UI thread that notes the longest stretch between two of its ticks: how long
// the event loop was kept from running.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      longest_ = std::max<qint64>(longest_, clock_.restart());
      ++ticks_;
    });
    clock_.start();
    timer_.start();
  }
  [[nodiscard]] std::chrono::milliseconds longestStall() const {
    return std::chrono::milliseconds(std::max<qint64>(longest_, clock_.elapsed()));
  }
  [[nodiscard]] long ticks() const { return ticks_; }
  void Reset() {
    longest_ = 0;
    ticks_ = 0;
    clock_.restart();
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  long ticks_ = 0;
};

}  // namespace corvanta::testing

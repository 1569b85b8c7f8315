/*
 * Times event deliveries, counts a widget's paints, and pumps the event loop until a paint shows
 * that an action has taken effect.
 */
#include "gui_probe.h"

#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace corvanta::bench {

bool StallsInThreadTime() {
  // Read from the environment on the first call only, so both ends of a measurement use the same
  // clock.
  static const bool thread = [] {
    const char* clock = std::getenv("CORVANTA_BENCH_STALL_CLOCK");
    return clock != nullptr && std::string_view(clock) == "thread";
  }();
  return thread;
}

double StallMeter::Now() {
  if (!StallsInThreadTime()) return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool StallMeter::notify(QObject* receiver, QEvent* event) {
  // An event sent while another is being handled already falls within the outer one's time, so
  // only the delivery entered at depth 0 is timed.
  if (depth_++ > 0) {
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    return handled;
  }
  const double start = Now();
  const bool handled = QApplication::notify(receiver, event);
  --depth_;
  longest_ = std::max(longest_, Now() - start);
  return handled;
}

PaintCounter::PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

bool PaintCounter::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event->type() == QEvent::Paint) ++count_;
  return false;
}

void Settle() {
  // Handling one event can post others, so later rounds pick those up; the fixed count also ends
  // when events keep coming.
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

void PumpUntilPainted(const PaintCounter& counter, int before, std::string_view what) {
  PumpUntil([&] { return counter.count() != before; }, "a paint after " + std::string(what));
}

}  // namespace corvanta::bench

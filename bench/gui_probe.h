#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <string>
#include <string_view>

#include "measure.h"

class QWidget;

// What the GUI benchmarks share: the longest event-loop stall, paints counted, and running
// an action as one event of the loop.
namespace corvanta::bench {

inline constexpr double kPaintTimeout = 20;  // seconds; only a broken run waits this long

// Whether stalls are timed in the UI thread's CPU time instead of wall time: set
// CORVANTA_BENCH_STALL_CLOCK=thread on a machine busy with other work, where the time a
// thread spends waiting for a core would otherwise count as its own.
[[nodiscard]] bool StallsInThreadTime();

// The longest time any one event took, counted at the outermost delivery: while it runs the
// event loop can do nothing else.
class StallMeter : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override;
  void ResetLongest() { longest_ = 0; }
  [[nodiscard]] double Longest() const { return longest_; }

 private:
  [[nodiscard]] static double Now();

  int depth_ = 0;
  double longest_ = 0;
};

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget);
  [[nodiscard]] int count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int count_ = 0;
};

// Delivers what is posted, a few rounds over.
void Settle();

// Runs the event loop until `counter` has seen a paint after `before`.
void PumpUntilPainted(const PaintCounter& counter, int before, std::string_view what);

// Runs the event loop until `done()` holds.
template <class Done>
void PumpUntil(Done done, std::string_view what) {
  const auto start = Clock::now();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Require(SecondsSince(start) < kPaintTimeout, "gave up waiting for " + std::string(what));
  }
}

// Runs `action` as one event of the loop, so the stall meter sees it, then lets its
// consequences (layout, paint) happen.
template <class Action>
void AsEvent(QObject* context, const PaintCounter& counter, Action action, std::string_view what) {
  const int before = counter.count();
  QMetaObject::invokeMethod(context, action, Qt::QueuedConnection);
  PumpUntilPainted(counter, before, what);
  Settle();
}

}  // namespace corvanta::bench

#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_event.h"

class QTimer;
class QWidget;

namespace corvanta::guifuzz {

class EventGenerator;
class EventInjector;
class HangWatchdog;
class WindowTracker;

// Runs the events on the UI thread, one per turn of the event loop, each written to the log
// before it is done; then closes the main window as the window manager does and checks that
// the event loop ends.
class FuzzDriver : public QObject {
 public:
  struct Options {
    std::chrono::milliseconds budget{30'000};  // of events; a replay runs to its end
    long maxEvents = -1;                       // -1: no limit
    std::vector<Event> replay;                 // done instead of generated ones when not empty
    bool replaying = false;
  };

  FuzzDriver(WindowTracker& windows, Options options, EventGenerator* generator, EventInjector& injector,
             HangWatchdog& watchdog, std::FILE* log);

  void Start();
  [[nodiscard]] long events() const { return events_; }
  // What went wrong in the run itself (the window did not close, ...); empty when nothing.
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  void step();
  void close();

  WindowTracker& windows_;
  QPointer<QWidget> main_;
  Options options_;
  EventGenerator* generator_;
  EventInjector& injector_;
  HangWatchdog& watchdog_;
  std::FILE* log_;
  QTimer* heartbeat_ = nullptr;
  std::chrono::steady_clock::time_point end_;
  std::chrono::steady_clock::time_point due_;  // when the next step was meant to run
  long events_ = 0;
  long skipped_ = 0;
  std::size_t replayAt_ = 0;
  bool closing_ = false;
  bool workspaceSeen_ = false;
  std::string failure_;
};

}  // namespace corvanta::guifuzz

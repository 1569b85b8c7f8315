#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace corvanta::app {

// Installs the SIGTERM and SIGINT handlers. Until a TerminationWatcher watches the window, a
// signal ends the process at once by its default action: start-up may be blocked (a slow disk,
// a file that never delivers), and nothing it has done needs undoing. Call first in start-up;
// calling again does nothing.
void InstallTerminationHandlers();

// Turns SIGTERM and SIGINT into closing the main window, the program's normal way out, from the
// moment it watches the window. The signal handler only writes a byte to a pipe
// (async-signal-safe); the event loop reads it. One per process.
class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TerminationWatcher(QObject* parent);
  ~TerminationWatcher() override;

  // From now on a signal closes `window` as soon as the event loop runs, instead of ending the
  // process at once. Call when nothing but showing the window and running the loop is left.
  void watch(QWidget* window);

 private:
  void onSignal();

  QSocketNotifier* notifier_ = nullptr;
  QPointer<QWidget> window_;
};

}  // namespace corvanta::app

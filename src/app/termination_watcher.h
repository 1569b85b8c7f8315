#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace corvanta::app {

// Turns SIGTERM and SIGINT into closing the main window, the program's normal way out. The
// signal handler only writes a byte to a pipe (async-signal-safe); the event loop reads it.
// One per process.
class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TerminationWatcher(QObject* parent);
  ~TerminationWatcher() override;

  // The window to close. A signal that came before the window existed closes it as soon as
  // the event loop runs.
  void watch(QWidget* window) { window_ = window; }

 private:
  void onSignal();

  QSocketNotifier* notifier_ = nullptr;
  QPointer<QWidget> window_;
};

}  // namespace corvanta::app

#include "fuzz_driver.h"

#include <qpa/qwindowsysteminterface.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "event_generator.h"
#include "event_injector.h"
#include "hang_watchdog.h"
#include "window_tracker.h"

namespace corvanta::guifuzz {
namespace {

// Between two events: enough for the event loop to take the previous one in.
constexpr std::chrono::milliseconds kPace{2};
// A turn of the event loop at least this much late is noted in the log.
constexpr std::chrono::milliseconds kBusyNote{2000};
// How long the event loop may go on once the main window has been closed.
constexpr std::chrono::seconds kCloseLimit{20};

}  // namespace

FuzzDriver::FuzzDriver(WindowTracker& windows, Options options, EventGenerator* generator, EventInjector& injector,
                       HangWatchdog& watchdog, std::FILE* log)
    : QObject(QCoreApplication::instance()),
      windows_(windows),
      main_(windows.mainWindow()),
      options_(std::move(options)),
      generator_(generator),
      injector_(injector),
      watchdog_(watchdog),
      log_(log) {}

void FuzzDriver::Start() {
  // Nested event loops (a drag, say) turn too: the watchdog sees any turn of any loop.
  heartbeat_ = new QTimer(this);
  heartbeat_->setInterval(100);
  connect(heartbeat_, &QTimer::timeout, this, [this] { watchdog_.Beat(); });
  heartbeat_->start();
  end_ = std::chrono::steady_clock::now() + options_.budget;
  QTimer::singleShot(kPace, this, [this] { step(); });
}

void FuzzDriver::step() {
  watchdog_.Beat();
  if (closing_) return;
  // Freezes short of a hang are findings too; the log says where they were.
  const auto now = std::chrono::steady_clock::now();
  const auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(now - due_);
  if (events_ > 0 && busy >= kBusyNote) {
    std::fprintf(log_, "# the event loop was busy for %lld ms after event %ld\n", static_cast<long long>(busy.count()),
                 events_);
  }
  const bool done = options_.replaying ? replayAt_ >= options_.replay.size()
                                       : std::chrono::steady_clock::now() >= end_ ||
                                             (options_.maxEvents >= 0 && events_ >= options_.maxEvents);
  if (done || main_ == nullptr || !main_->isVisible()) {
    close();
    return;
  }
  if (!workspaceSeen_ && main_->findChild<QWidget*>(QStringLiteral("inputEntry")) != nullptr) {
    workspaceSeen_ = true;
    std::fprintf(log_, "# the workspace is up before event %ld\n", events_ + 1);
  }
  const Event event = options_.replaying ? options_.replay[replayAt_++] : generator_->Next();
  ++events_;
  const std::string line = std::to_string(events_) + " " + FormatEvent(event);
  std::fprintf(log_, "%s\n", line.c_str());
  std::fflush(log_);
  watchdog_.Note(line.substr(0, 300));
  if (!injector_.Inject(event)) {
    ++skipped_;
    std::fprintf(log_, "# %ld: not done: its window is not shown, or the copy or the service failed\n", events_);
  }
  const auto next = event.kind == EventKind::kWait ? std::chrono::milliseconds(event.ms) : kPace;
  due_ = std::chrono::steady_clock::now() + next;
  QTimer::singleShot(next, this, [this] { step(); });
}

void FuzzDriver::close() {
  closing_ = true;
  std::string seen;
  for (const std::string& name : windows_.seen()) seen += " " + name;
  std::fprintf(log_, "# windows shown:%s\n", seen.c_str());
  std::fprintf(log_, "# closing the main window after %ld events (%ld not done)\n", events_, skipped_);
  std::fflush(log_);
  watchdog_.Note("closing the main window");
  if (main_ == nullptr || !main_->isVisible()) {
    failure_ = "the main window was gone before the end of the run";
    QCoreApplication::exit(0);
    return;
  }
  QWindow* handle = main_->windowHandle();
  const bool accepted = handle != nullptr &&
                        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(handle);
  if (!accepted) failure_ = "the main window refused to close";
  QTimer::singleShot(kCloseLimit, this, [this] {
    if (failure_.empty()) failure_ = "the event loop still ran 20 s after the main window was closed";
    QCoreApplication::exit(0);
  });
}

}  // namespace corvanta::guifuzz

#include "gui_probe.h"

#include <QWidget>
#include <algorithm>

namespace corvanta::bench {

bool StallMeter::notify(QObject* receiver, QEvent* event) {
  if (depth_++ > 0) {
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    return handled;
  }
  const auto start = Clock::now();
  const bool handled = QApplication::notify(receiver, event);
  --depth_;
  longest_ = std::max(longest_, SecondsSince(start));
  return handled;
}

PaintCounter::PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

bool PaintCounter::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event->type() == QEvent::Paint) ++count_;
  return false;
}

void Settle() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

void PumpUntilPainted(const PaintCounter& counter, int before, std::string_view what) {
  PumpUntil([&] { return counter.count() != before; }, "a paint after " + std::string(what));
}

}  // namespace corvanta::bench

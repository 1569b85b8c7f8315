/*
 * Filters the events of a widget, its native handle and an armed probe, and runs the stored action
 * once a window update or expose has been delivered in which the probe painted.
 */
#include "first_paint.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace corvanta::bench {

PaintWatcher::PaintWatcher(QWidget& window) : QObject(&window), window_(&window) {
  window.installEventFilter(this);
  // Null until the widget has a native window, so the handle is watched only if that exists by
  // now, as after show().
  if (QWindow* handle = window.windowHandle(); handle != nullptr) {
    handle_ = handle;
    handle->installEventFilter(this);
  }
}

void PaintWatcher::Arm(QWidget& probe, std::function<void()> action) {
  if (probe_ != nullptr && probe_ != window_) probe_->removeEventFilter(this);
  probe_ = &probe;
  if (&probe != window_) probe.installEventFilter(this);
  probePainted_ = false;
  action_ = std::move(action);
}

bool PaintWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == probe_ && event->type() == QEvent::Paint) probePainted_ = true;
  const bool windowPaint = (watched == window_ || watched == handle_) &&
                           (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose);
  if (!windowPaint || delivering_ || !action_) return false;
  // Deliver it here, so that the action runs once the paint is over.
  delivering_ = true;
  watched->event(event);
  delivering_ = false;
  if (probePainted_) {
    // Emptied before the call, so the action can itself call Arm() without its new action being
    // cleared.
    auto action = std::move(action_);
    action_ = nullptr;
    action();
  }
  // Already delivered above; returning false would make Qt deliver it again.
  return true;
}

}  // namespace corvanta::bench

#pragma once

#include <qpa/qwindowsysteminterface.h>

#include <QWidget>
#include <QWindow>

namespace corvanta::testing {

// Asks to close `window` the way the window manager does when the user clicks its close
// button: through the platform layer, where Qt drops the request for a window that a modal
// dialog blocks (QWidget::close() would bypass that check). True when the request was accepted.
inline bool RequestCloseFromWindowSystem(QWidget* window) {
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return false;
  return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(handle);
}

}  // namespace corvanta::testing

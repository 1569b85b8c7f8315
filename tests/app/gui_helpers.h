#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvanta::testing {

// Runs the event loop until `done` holds; false when `limit` passes first (a hang bound, not a
// speed check).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The visible top-level dialog with this object name, or null.
inline QDialog* VisibleDialog(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == objectName) return dialog;
  }
  return nullptr;
}

// Closes every visible dialog and lets their deletion run, so tests start clean.
inline void CloseAllDialogs() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) {
      dialog->hide();
      dialog->deleteLater();
    }
  }
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace corvanta::testing

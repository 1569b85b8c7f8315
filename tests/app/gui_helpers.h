#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <ostream>

#include "support/event_loop.h"

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvanta::testing {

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
  RunPending();
}

}  // namespace corvanta::testing

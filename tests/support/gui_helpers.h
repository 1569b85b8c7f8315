#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <ostream>

#include "support/event_loop.h"

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvanta::testing {

// The widget of this type and object name below `root`; a missing one fails the test (and is
// null).
template <class T>
T* FindChild(const QObject* root, const char* name) {
  T* widget = root != nullptr ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// The first visible top-level widget of this type, or null.
template <class T>
T* VisibleTopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

// The visible top-level dialog with this object name, or null.
inline QDialog* VisibleDialog(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == objectName) return dialog;
  }
  return nullptr;
}

// The message a message dialog (dialogs::OpenMessageDialog) shows, in whichever form it took:
// the label of a short one, the scrolling text of a long one.
inline QString DialogText(const QDialog* dialog) {
  if (dialog == nullptr) return {};
  if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("dialogMessage"))) return label->text();
  if (auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("errorText"))) return text->toPlainText();
  return {};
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

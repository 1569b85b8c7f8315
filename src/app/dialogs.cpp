#include "app/dialogs.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace corvanta::app {

using dialogs::MessageDialog;

QDialog* OpenInformationDialog(QWidget* parent, const QString& title, const QString& text) {
  return dialogs::OpenMessageDialog(parent, MessageDialog::Kind::Information, QStringLiteral("emptyFieldsDialog"),
                                    title, text);
}

QDialog* OpenFailureDialog(QWidget* parent, const QString& message) {
  return dialogs::OpenMessageDialog(parent, MessageDialog::Kind::Error, QStringLiteral("failureDialog"),
                                    QStringLiteral("Error"), message);
}

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("progressDialog"));
  setWindowTitle(QStringLiteral("Logging in"));

  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0);  // endless
  bar->setTextVisible(false);
  bar->setMinimumWidth(200);
  bar->setAccessibleName(QStringLiteral("Authenticating..."));

  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(dialogs::MakeMessageLabel(this, QStringLiteral("Authenticating...")));
  column->addWidget(bar);
  dialogs::LayOutDialog(this, QStyle::SP_MessageBoxInformation, QStringLiteral("Logging in"), body)
      ->setSizeConstraint(QLayout::SetFixedSize);
  // Not modal in Qt's sense: Qt refuses to close a window that a modal dialog blocks, and the
  // user must be able to quit by closing the main window while an attempt runs. The sign-in
  // screen disables itself instead, so nothing else in the window can be used meanwhile.
  setWindowModality(Qt::NonModal);
}

void ProgressDialog::dismiss() {
  // The keyboard goes back to the window the dialog covered, whether or not the window manager
  // hands it over, so that whatever comes next there (the workspace, a dialog) has it.
  const bool hadKeyboard = isActiveWindow();
  hide();
  if (hadKeyboard && parentWidget() != nullptr && parentWidget()->isVisible())
    parentWidget()->window()->activateWindow();
  deleteLater();
}

// Escape lands here; the attempt decides when the dialog goes.
void ProgressDialog::reject() {}

void ProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace corvanta::app

#pragma once

#include <QDialog>

#include "dialogs/message_dialog.h"

class QCloseEvent;
class QString;
class QWidget;

namespace corvanta::app {

// The dialogs of the sign-in screen, in the look of dialogs::MessageDialog (title in bold
// inside the dialog, message centred). The information and failure dialogs are modal over
// their parent window, opened without a nested event loop and deleted when closed; their
// object names are what tests look for.

// Information dialog "emptyFieldsDialog": the given title and text, one "OK".
QDialog* OpenInformationDialog(QWidget* parent, const QString& title, const QString& text);

// Error dialog "failureDialog" titled "Error", showing `message` exactly, as plain text; a long
// message scrolls (dialogs::OpenMessageDialog).
QDialog* OpenFailureDialog(QWidget* parent, const QString& message);

// "progressDialog": title "Logging in", "Authenticating..." over an endless progress bar, no
// buttons. The user cannot close it (Escape and the window's close button are ignored); only
// dismiss() takes it away. It stays above its parent window without blocking the window's own
// close button; the caller disables what the dialog covers.
class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(QWidget* parent);
  // Hides the dialog and schedules its deletion.
  void dismiss();

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace corvanta::app

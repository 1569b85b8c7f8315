#pragma once

#include <QDialog>

class QCloseEvent;
class QString;
class QWidget;

namespace corvanta::app {

// The dialogs of the sign-in screen. Each is modal over its parent window, opened with open()
// (no nested event loop) and deleted when closed. Their object names are what tests look for.

// Information dialog "emptyFieldsDialog": title "Error", the given text, one "OK".
QDialog* OpenInformationDialog(QWidget* parent, const QString& title, const QString& text);

// Error dialog "failureDialog" showing `message` exactly, as plain text. A short message gets
// the standard message box; a long one (an HTML error page, say) a dialog that fits the
// screen with the whole text in a scrollable read-only area.
QDialog* OpenFailureDialog(QWidget* parent, const QString& message);

// True when `message` reads well in a standard message box: short, few lines and no long
// unbreakable run that would widen the box past the screen.
[[nodiscard]] bool FitsMessageBox(const QString& message);

// "progressDialog": title "Logging in", "Authenticating..." over an endless progress bar, no
// buttons. The user cannot close it (Escape and the window's close button are ignored); only
// Dismiss() takes it away. It stays above its parent window without blocking the window's own
// close button; the caller disables what the dialog covers.
class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(QWidget* parent);
  // Hides the dialog and schedules its deletion.
  void Dismiss();

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace corvanta::app

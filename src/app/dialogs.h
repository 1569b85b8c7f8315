#pragma once

#include <QDialog>

class QCloseEvent;
class QLabel;
class QShowEvent;
class QString;
class QWidget;

namespace corvanta::app {

// The dialogs of the sign-in screen. Each shows its title in bold inside the dialog, above its
// message, which is centred. The information and failure dialogs are modal over their parent
// window, opened with open() (no nested event loop) and deleted when closed. Their object
// names, and those of their title ("dialogTitle") and message ("dialogMessage"), are what
// tests look for.

// A short message: the standard icon, the title in bold, the message centred as plain text,
// one "OK". Announced to assistive technology as an alert when shown.
class MessageDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { Information, Error };
  MessageDialog(Kind kind, const QString& title, const QString& message, QWidget* parent);

  [[nodiscard]] QString text() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* message_ = nullptr;
};

// Information dialog "emptyFieldsDialog": title "Error", the given text, one "OK".
QDialog* OpenInformationDialog(QWidget* parent, const QString& title, const QString& text);

// Error dialog "failureDialog" showing `message` exactly, as plain text. A short message gets
// a MessageDialog; a long one (an HTML error page, say) a dialog that fits the screen with the
// whole text in a scrollable read-only area.
QDialog* OpenFailureDialog(QWidget* parent, const QString& message);

// True when `message` reads well in a MessageDialog: short, few lines and no long unbreakable
// run that would widen the dialog past the screen.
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

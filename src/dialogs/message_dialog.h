#pragma once

#include <QDialog>
#include <QStyle>

class QGridLayout;
class QLabel;
class QShowEvent;
class QString;
class QWidget;

namespace corvanta::dialogs {

// The program's message dialogs, for the sign-in screen and the chat workspace alike: the
// standard icon at the left, the title in bold inside the dialog above the message, which is
// centred and shown as plain text whatever it holds, and one "OK". The child labels are named
// "dialogTitle" and "dialogMessage" for tests.

// A short message. Announced to assistive technology as an alert when shown.
class MessageDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { Information, Error };
  MessageDialog(Kind kind, const QString& title, const QString& message, QWidget* parent);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] QString text() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Kind kind_;
  QLabel* message_ = nullptr;
};

// Opens a message dialog named `objectName`, modal over its parent's window without a nested
// event loop (open()), deleted when closed. A short message gets a MessageDialog; a long one
// (an HTML error page, say) a dialog that fits the screen with the whole text in a scrollable
// read-only area named "errorText".
QDialog* OpenMessageDialog(QWidget* parent, MessageDialog::Kind kind, const QString& objectName, const QString& title,
                           const QString& message);

// True when `message` reads well in a MessageDialog: short, few lines and no long unbreakable
// run that would widen the dialog past the screen.
[[nodiscard]] bool FitsMessageBox(const QString& message);

// The same look for a dialog of another kind (one with a progress bar, say): a centred,
// wrapping plain-text message label, and the grid of icon, bold title and `body` laid into
// `dialog`, with row 2 left for buttons.
[[nodiscard]] QLabel* MakeMessageLabel(QWidget* dialog, const QString& text);
QGridLayout* LayOutDialog(QDialog* dialog, QStyle::StandardPixmap icon, const QString& title, QWidget* body);

}  // namespace corvanta::dialogs

/*
 * Shows a message in a window-modal dialog whose form depends on the text. OpenMessageDialog asks
 * FitsMessageBox: a short message goes into a MessageDialog that is fixed to its content's size, a
 * long one into a resizable dialog with a scrolling, read-only editor. Both forms get their icon,
 * title and body from LayOutDialog and then the button row from AddOkButton.
 */
#include "dialogs/message_dialog.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

namespace corvanta::dialogs {
namespace {

// Sizes are counted in UTF-16 units, and lines by newline characters, not by how the label wraps
// them.
constexpr qsizetype kMaxBoxChars = 400;
constexpr qsizetype kMaxBoxLines = 12;
constexpr qsizetype kMaxBoxRun = 80;  // longest stretch without a blank
// A short message wraps within this width, as a standard message box does.
constexpr int kMessageMinWidth = 240;
constexpr int kMessageMaxWidth = 480;

QLabel* MakeIcon(QWidget* dialog, QStyle::StandardPixmap which) {
  QStyle* style = dialog->style();
  const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
  auto* icon = new QLabel(dialog);
  icon->setObjectName(QStringLiteral("dialogIcon"));
  icon->setPixmap(style->standardIcon(which, nullptr, dialog).pixmap(size, size));
  // The icon's cell spans the title and body rows; a label centres its content vertically by
  // default, which would let the icon sink beside a tall body.
  icon->setAlignment(Qt::AlignTop);
  return icon;
}

// The title as the dialog shows it, in bold above the message.
QLabel* MakeTitle(QWidget* dialog, const QString& title) {
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName(QStringLiteral("dialogTitle"));
  // By default a label guesses from the content whether it is rich text; this keeps a title that
  // contains tags literal.
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  return heading;
}

// Uses row 2 across both columns, so it expects the grid from LayOutDialog, which fills rows 0 and
// 1.
void AddOkButton(QDialog* dialog, QGridLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  buttons->setCenterButtons(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons, 2, 0, 1, 2);
}

QStyle::StandardPixmap IconOf(MessageDialog::Kind kind) {
  return kind == MessageDialog::Kind::Error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation;
}

// Without a parent the primary screen counts; 800 by 600 stands in when there is no screen at all.
QRect AvailableGeometry(const QWidget* parent) {
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The long-text form.
QDialog* MakeLongMessageDialog(QWidget* parent, MessageDialog::Kind kind, const QString& title,
                               const QString& message) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);

  // A plain-text editor never interprets markup and copes with megabytes of text.
  auto* text = new QPlainTextEdit(dialog);
  text->setObjectName(QStringLiteral("errorText"));
  text->setAccessibleName(kind == MessageDialog::Kind::Error ? QStringLiteral("Error message")
                                                             : QStringLiteral("Message"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks inside a word where it must, so a long unbroken run stays readable without scrolling
  // sideways.
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setPlainText(message);
  AddOkButton(dialog, LayOutDialog(dialog, IconOf(kind), title, text));

  // Large enough to read, never larger than the screen (the frame needs a margin too).
  const QRect avail = AvailableGeometry(parent);
  // A 1000 by 600 area gives a limit of 900 by 540, and the dialog opens at 720 by 480; a 640 by
  // 480 area gives 576 by 432, which then caps both sides.
  const QSize limit(avail.width() * 9 / 10, avail.height() * 9 / 10);
  dialog->setMaximumSize(limit);
  dialog->resize(std::min(720, limit.width()), std::min(480, limit.height()));
  return dialog;
}

}  // namespace

QLabel* MakeMessageLabel(QWidget* dialog, const QString& text) {
  auto* message = new QLabel(text, dialog);
  message->setObjectName(QStringLiteral("dialogMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setMinimumWidth(kMessageMinWidth);
  message->setMaximumWidth(kMessageMaxWidth);
  return message;
}

QGridLayout* LayOutDialog(QDialog* dialog, QStyle::StandardPixmap icon, const QString& title, QWidget* body) {
  auto* layout = new QGridLayout(dialog);
  layout->addWidget(MakeIcon(dialog, icon), 0, 0, 2, 1);
  layout->addWidget(MakeTitle(dialog, title), 0, 1);
  layout->addWidget(body, 1, 1);
  // Extra space goes to the body's cell, so enlarging the long form enlarges its text area and not
  // the icon or title.
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(1, 1);
  return layout;
}

MessageDialog::MessageDialog(Kind kind, const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent), kind_(kind) {
  setWindowTitle(title);
  message_ = MakeMessageLabel(this, message);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // What a screen reader says after the dialog's name: the message itself.
  setAccessibleDescription(message);
  QGridLayout* layout = LayOutDialog(this, IconOf(kind), title, message_);
  AddOkButton(this, layout);
  // Ties the dialog to its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString MessageDialog::text() const { return message_->text(); }

void MessageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // As a standard message box does, so screen readers speak it at once.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

bool FitsMessageBox(const QString& message) {
  if (message.size() > kMaxBoxChars) return false;
  // Starts at one because text without a newline is still one line; 11 newlines make 12 lines and
  // pass, a twelfth does not.
  qsizetype lines = 1, run = 0;
  for (const QChar c : message) {
    if (c == QLatin1Char('\n')) ++lines;
    // A newline is a blank too and restarts the run. The label wraps between words, so a longer
    // run could overflow its width: 80 characters pass, the 81st sends the text to the long form.
    run = c.isSpace() ? 0 : run + 1;
    if (run > kMaxBoxRun || lines > kMaxBoxLines) return false;
  }
  return true;
}

QDialog* OpenMessageDialog(QWidget* parent, MessageDialog::Kind kind, const QString& objectName, const QString& title,
                           const QString& message) {
  QDialog* dialog = FitsMessageBox(message) ? new MessageDialog(kind, title, message, parent)
                                            : MakeLongMessageDialog(parent, kind, title, message);
  dialog->setObjectName(objectName);
  // The dialog deletes itself once closed, so the returned pointer must not be used after that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // Returns at once, without waiting for the user to close the dialog.
  dialog->open();
  return dialog;
}

}  // namespace corvanta::dialogs

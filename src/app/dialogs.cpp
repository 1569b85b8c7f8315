#include "app/dialogs.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace corvanta::app {
namespace {

constexpr qsizetype kMaxBoxChars = 400;
constexpr qsizetype kMaxBoxLines = 12;
constexpr qsizetype kMaxBoxRun = 80;  // longest stretch without a blank
// A short message wraps within this width, as a standard message box does.
constexpr int kMessageMinWidth = 240;
constexpr int kMessageMaxWidth = 480;

QPixmap StandardIconPixmap(const QWidget* widget, QStyle::StandardPixmap which) {
  QStyle* style = widget->style();
  const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, widget);
  return style->standardIcon(which, nullptr, widget).pixmap(size, size);
}

QLabel* MakeIcon(QWidget* dialog, QStyle::StandardPixmap which) {
  auto* icon = new QLabel(dialog);
  icon->setObjectName(QStringLiteral("dialogIcon"));
  icon->setPixmap(StandardIconPixmap(dialog, which));
  icon->setAlignment(Qt::AlignTop);
  return icon;
}

// The title as the dialog shows it, in bold above the message.
QLabel* MakeTitle(QWidget* dialog, const QString& title) {
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName(QStringLiteral("dialogTitle"));
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  return heading;
}

QLabel* MakeMessage(QWidget* dialog, const QString& text) {
  auto* message = new QLabel(text, dialog);
  message->setObjectName(QStringLiteral("dialogMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setMinimumWidth(kMessageMinWidth);
  message->setMaximumWidth(kMessageMaxWidth);
  return message;
}

// Icon at the left over both rows, title and body to its right, buttons (if any) below.
QGridLayout* MakeGrid(QDialog* dialog, QLabel* icon, QLabel* title, QWidget* body) {
  auto* layout = new QGridLayout(dialog);
  layout->addWidget(icon, 0, 0, 2, 1);
  layout->addWidget(title, 0, 1);
  layout->addWidget(body, 1, 1);
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(1, 1);
  return layout;
}

QDialogButtonBox* AddOkButton(QDialog* dialog, QGridLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  buttons->setCenterButtons(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons, 2, 0, 1, 2);
  return buttons;
}

void OpenModal(QDialog* dialog) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

QRect AvailableGeometry(const QWidget* parent) {
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The long-text form of the failure dialog.
QDialog* MakeLongErrorDialog(QWidget* parent, const QString& message) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("failureDialog"));
  dialog->setWindowTitle(QStringLiteral("Error"));

  // A plain-text editor never interprets markup and copes with megabytes of text.
  auto* text = new QPlainTextEdit(dialog);
  text->setObjectName(QStringLiteral("errorText"));
  text->setAccessibleName(QStringLiteral("Error message"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setPlainText(message);

  QGridLayout* layout = MakeGrid(dialog, MakeIcon(dialog, QStyle::SP_MessageBoxCritical),
                                 MakeTitle(dialog, QStringLiteral("Error")), text);
  AddOkButton(dialog, layout);

  // Large enough to read, never larger than the screen (the frame needs a margin too).
  const QRect avail = AvailableGeometry(parent);
  const QSize limit(avail.width() * 9 / 10, avail.height() * 9 / 10);
  dialog->setMaximumSize(limit);
  dialog->resize(std::min(720, limit.width()), std::min(480, limit.height()));
  return dialog;
}

}  // namespace

MessageDialog::MessageDialog(Kind kind, const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  message_ = MakeMessage(this, message);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // What a screen reader says after the dialog's name: the message itself.
  setAccessibleDescription(message);
  QGridLayout* layout = MakeGrid(
      this, MakeIcon(this, kind == Kind::Error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation),
      MakeTitle(this, title), message_);
  AddOkButton(this, layout);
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
  qsizetype lines = 1, run = 0;
  for (const QChar c : message) {
    if (c == QLatin1Char('\n')) ++lines;
    run = c.isSpace() ? 0 : run + 1;
    if (run > kMaxBoxRun || lines > kMaxBoxLines) return false;
  }
  return true;
}

QDialog* OpenInformationDialog(QWidget* parent, const QString& title, const QString& text) {
  auto* dialog = new MessageDialog(MessageDialog::Kind::Information, title, text, parent);
  dialog->setObjectName(QStringLiteral("emptyFieldsDialog"));
  OpenModal(dialog);
  return dialog;
}

QDialog* OpenFailureDialog(QWidget* parent, const QString& message) {
  QDialog* dialog = nullptr;
  if (FitsMessageBox(message)) {
    dialog = new MessageDialog(MessageDialog::Kind::Error, QStringLiteral("Error"), message, parent);
    dialog->setObjectName(QStringLiteral("failureDialog"));
  } else {
    dialog = MakeLongErrorDialog(parent, message);
  }
  OpenModal(dialog);
  return dialog;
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
  column->addWidget(MakeMessage(this, QStringLiteral("Authenticating...")));
  column->addWidget(bar);
  QGridLayout* layout = MakeGrid(this, MakeIcon(this, QStyle::SP_MessageBoxInformation),
                                 MakeTitle(this, QStringLiteral("Logging in")), body);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Not modal in Qt's sense: Qt refuses to close a window that a modal dialog blocks, and the
  // user must be able to quit by closing the main window while an attempt runs. The sign-in
  // screen disables itself instead, so nothing else in the window can be used meanwhile.
  setWindowModality(Qt::NonModal);
}

void ProgressDialog::Dismiss() {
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

#include "app/dialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace corvanta::app {
namespace {

constexpr qsizetype kMaxBoxChars = 400;
constexpr qsizetype kMaxBoxLines = 12;
constexpr qsizetype kMaxBoxRun = 80;  // longest stretch without a blank

QPixmap StandardIconPixmap(const QWidget* widget, QStyle::StandardPixmap which) {
  QStyle* style = widget->style();
  const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, widget);
  return style->standardIcon(which, nullptr, widget).pixmap(size, size);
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

  auto* icon = new QLabel(dialog);
  icon->setPixmap(StandardIconPixmap(dialog, QStyle::SP_MessageBoxCritical));
  icon->setAlignment(Qt::AlignTop);

  auto* heading = new QLabel(QStringLiteral("Error"), dialog);
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  // A plain-text editor never interprets markup and copes with megabytes of text.
  auto* text = new QPlainTextEdit(dialog);
  text->setObjectName(QStringLiteral("errorText"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setPlainText(message);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);

  auto* layout = new QGridLayout(dialog);
  layout->addWidget(icon, 0, 0, 2, 1);
  layout->addWidget(heading, 0, 1);
  layout->addWidget(text, 1, 1);
  layout->addWidget(buttons, 2, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(1, 1);

  // Large enough to read, never larger than the screen (the frame needs a margin too).
  const QRect avail = AvailableGeometry(parent);
  const QSize limit(avail.width() * 9 / 10, avail.height() * 9 / 10);
  dialog->setMaximumSize(limit);
  dialog->resize(std::min(720, limit.width()), std::min(480, limit.height()));
  return dialog;
}

}  // namespace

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
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("emptyFieldsDialog"));
  box->setTextFormat(Qt::PlainText);
  OpenModal(box);
  return box;
}

QDialog* OpenFailureDialog(QWidget* parent, const QString& message) {
  QDialog* dialog = nullptr;
  if (FitsMessageBox(message)) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("failureDialog"));
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dialog = box;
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

  auto* icon = new QLabel(this);
  icon->setPixmap(StandardIconPixmap(this, QStyle::SP_MessageBoxInformation));
  auto* message = new QLabel(QStringLiteral("Authenticating..."), this);
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignCenter);
  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0);  // endless
  bar->setTextVisible(false);
  bar->setMinimumWidth(200);

  auto* column = new QVBoxLayout;
  column->addWidget(message);
  column->addWidget(bar);
  auto* row = new QHBoxLayout(this);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(column, 1);
  // Not modal in Qt's sense: Qt refuses to close a window that a modal dialog blocks, and the
  // user must be able to quit by closing the main window while an attempt runs. The sign-in
  // screen disables itself instead, so nothing else in the window can be used meanwhile.
  setWindowModality(Qt::NonModal);
}

void ProgressDialog::Dismiss() {
  hide();
  deleteLater();
}

// Escape lands here; the attempt decides when the dialog goes.
void ProgressDialog::reject() {}

void ProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace corvanta::app

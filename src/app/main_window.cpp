#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QThread>
#include <cstdio>

#include "app/app_identity.h"
#include "app/log.h"
#include "app/sign_in_screen.h"

namespace corvanta::app {
namespace {

// `Unsaved messages lost: 2 in "New Session - 2024-03-05 09:07"`. A title is any text another
// program may have stored: quotes, backslashes and control characters are escaped, so the
// report stays one line.
std::string LostMessagesLine(const chat::UnsavedMessages::Lost& lost) {
  std::string line = "Unsaved messages lost: " + std::to_string(lost.count) + " in \"";
  for (const char c : lost.sessionTitle) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      line += '\\';
      line += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  line += '"';
  return line;
}

// Events by which the user acts on a window; a window system's close request among them.
bool IsUserInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    case QEvent::Close:
      return event->spontaneous();
    default:
      return false;
  }
}

// The widget an input event acts on: the widget itself, or the one a shortcut belongs to.
const QWidget* TargetOf(const QObject* object) {
  if (object->isWidgetType()) return static_cast<const QWidget*>(object);
  if (qobject_cast<const QShortcut*>(object) != nullptr) return qobject_cast<const QWidget*>(object->parent());
  if (const auto* action = qobject_cast<const QAction*>(object)) {
    for (const QObject* associated : action->associatedObjects()) {
      if (associated->isWidgetType()) return static_cast<const QWidget*>(associated);
    }
  }
  return nullptr;
}

}  // namespace

MainWindow::MainWindow(config::Config& config, storage::SQLiteStore& store) : config_(config), store_(store) {
  setObjectName(QStringLiteral("mainWindow"));
  // Dialogs are seen as they are shown, whoever creates them (the workspace opens its own).
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  // Dialogs still open go with the window, after this part of it is gone: they must not call
  // back into it.
  qApp->removeEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->isWindow()) disconnect(child, nullptr, this, nullptr);
  }
  // The workspace's widgets hold callbacks into the ChatUI record: they go first.
  delete takeCentralWidget();
}

bool MainWindow::owns(const QWidget* window) const {
  for (const QWidget* p = window->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (p == this) return true;
  }
  return false;
}

bool MainWindow::blockedByItsPrompt(const QWidget* window) const {
  if (window == this || !owns(window)) return false;
  for (const QPointer<QWidget>& dialog : dialogs_) {
    if (dialog == nullptr || dialog == window || !dialog->isVisible()) continue;
    for (const QWidget* p = dialog->parentWidget(); p != nullptr; p = p->parentWidget()) {
      if (p->window() == window) return true;
    }
  }
  return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A dialog waiting for its own prompt's answer (often inside an event loop of its own, as the
  // file dialog's "replace it?" is) must not be used, closed or deleted from under it.
  if (!dialogs_.isEmpty() && IsUserInput(event)) {
    const QWidget* target = TargetOf(watched);
    if (target != nullptr && blockedByItsPrompt(target->window())) {
      // Taken, so that it goes no further; a close request refused.
      event->setAccepted(event->type() != QEvent::Close);
      return true;
    }
  }
  const QEvent::Type type = event->type();
  if (type == QEvent::Show || type == QEvent::Hide) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget != this && widget->isWindow() && owns(widget)) {
      if (type == QEvent::Show) {
        dialogShown(widget);
      } else {
        updateDialogState();
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dialogShown(QWidget* dialog) {
  // The show event comes before the platform window is shown, which is when Qt reads the
  // modality: cleared here, the dialog never blocks this window.
  if (dialog->windowModality() == Qt::NonModal) return;
  dialog->setWindowModality(Qt::NonModal);
  if (!dialogs_.contains(dialog)) {
    dialogs_.append(dialog);
    connect(dialog, &QObject::destroyed, this, &MainWindow::updateDialogState);
  }
  if (disabledContent_ != nullptr) return;
  // Nothing else in the window can be used while the dialog is up; the keyboard goes back
  // where it was once the dialog has gone.
  focusBeforeDialog_ = focusWidget();
  disabledContent_ = centralWidget();
  if (disabledContent_ != nullptr) disabledContent_->setEnabled(false);
}

void MainWindow::updateDialogState() {
  dialogs_.removeIf([](const QPointer<QWidget>& d) { return d == nullptr || !d->isVisible(); });
  if (!dialogs_.isEmpty() || disabledContent_ == nullptr) return;
  disabledContent_->setEnabled(true);
  disabledContent_ = nullptr;
  if (focusBeforeDialog_ != nullptr && focusBeforeDialog_->window() == this && focusBeforeDialog_->isEnabled()) {
    focusBeforeDialog_->setFocus(Qt::OtherFocusReason);
  }
  focusBeforeDialog_ = nullptr;
  // The keyboard comes back to this window when the dialog that had it goes, whether or not
  // the window manager hands it over.
  const QWidget* active = QApplication::activeWindow();
  if (isVisible() && (active == nullptr || owns(active))) activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  // One last attempt to save what could not be saved, then a word on what is lost. Nothing
  // else can be done for it, and the close does not wait any longer.
  if (chatUI_ != nullptr) {
    for (const chat::UnsavedMessages::Lost& lost : chatUI_->finishUnsaved()) LogLine(LostMessagesLine(lost));
  }
  Q_EMIT closing();
  // Every window of this one goes with it, so nothing is left on screen or waiting for input.
  QList<QPointer<QWidget>> own;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != this && w->isVisible() && owns(w)) own.append(w);
  }
  for (const QPointer<QWidget>& w : own) {
    if (w != nullptr) w->close();
    if (w != nullptr && w->isVisible()) w->hide();  // one that refuses to close, like the progress dialog
  }
}

QString MainWindowTitle() {
  return QStringLiteral("Corvanta Chat v") + QString::fromUtf8(Version.data(), static_cast<qsizetype>(Version.size()));
}

std::unique_ptr<MainWindow> OpenMainWindow(config::Config& config, storage::SQLiteStore& store) {
  auto window = std::make_unique<MainWindow>(config, store);
  window->setWindowTitle(MainWindowTitle());
  window->resize(1200, 800);
  // Only the presence of a key decides: it is not checked with the service.
  if (!config.APIKey.empty()) {
    showMainInterface(*window, config, store);
  } else {
    showWelcomeScreen(*window, config, store);
  }
  return window;
}

void showMainInterface(MainWindow& window, config::Config& config, storage::SQLiteStore& store) {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  Q_ASSERT(window.chatUI_ == nullptr);
  if (window.chatUI_ != nullptr) return;
  window.chatUI_ = chat::NewChatUI(config, store, std::string(Version));
  QWidget* root = window.chatUI_->BuildUI(&window);
  // Where the workspace asked for the keyboard: moving the workspace into the window forgets it.
  const QPointer<QWidget> wanted = root->focusWidget();
  // The sign-in screen lets go of the keyboard first, so the focus does not wander as it goes.
  if (QWidget* old = window.centralWidget(); old != nullptr) {
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && old->isAncestorOf(focused)) {
      focused->clearFocus();
    }
  }
  // QMainWindow disposes of the previous content (the sign-in screen) itself.
  window.setCentralWidget(root);
  // Qt would show the new content from the event loop; shown now, the widget that is to have
  // the focus is visible when the window gets (or already has) the keyboard.
  if (window.isVisible()) root->show();
  if (wanted != nullptr && root->isAncestorOf(wanted)) wanted->setFocus(Qt::OtherFocusReason);
}

void showWelcomeScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store) {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  auto* screen = new SignInScreen(window, config, store);
  window.setCentralWidget(screen);
  screen->focusEmailEntry();
}

}  // namespace corvanta::app

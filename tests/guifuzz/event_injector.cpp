/*
 * Carries out one Event inside the running program. Inject first handles the kinds that need no
 * window (service, resize, clipboard, input method), then finds the named window and turns the
 * event into a series of window-system mouse, wheel or key events. These share one artificial
 * clock, moved only by advance, which decides what Qt sees as one gesture and what as two.
 */
#include "event_injector.h"

#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include "clipboard_owner.h"
#include "window_tracker.h"

namespace corvanta::guifuzz {
namespace {

constexpr int kApart = 1000;   // ms between separate gestures: more than any double-click interval
constexpr int kWithin = 40;    // ms between the parts of one gesture
constexpr int kDragSteps = 6;  // moves between a drag's press and release

// The key a keyboard reports for a typed character: its upper-case letter for the Latin ones,
// as X11 does, the character itself for others in the basic plane.
int KeyFor(char32_t c) {
  // A small é (0xE9) becomes 0xC9, the code of Qt's key for É. Characters above 0xFFFF have no
  // key, but the caller still sends them as the event's text.
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 'A');
  if (c == '\n' || c == '\r') return Qt::Key_Return;
  if (c == '\t') return Qt::Key_Tab;
  if (c < 0x20 || c == 0x7f) return Qt::Key_unknown;
  if (c < 0x10000) return static_cast<int>(QChar::toUpper(c));
  return Qt::Key_unknown;
}

}  // namespace

// The injector owns neither the tracker nor the clipboard owner. Without an owner, copies are made
// on the program's own clipboard.
EventInjector::EventInjector(WindowTracker& windows, ClipboardOwner* clipboardOwner,
                             std::function<bool(bool up)> setServiceUp)
    : windows_(windows), clipboardOwner_(clipboardOwner), setServiceUp_(std::move(setServiceUp)) {}

// Only the time stamps move; nothing waits. The second of two clicks is pressed 1080 ms after the
// first is released: 1000 between gestures, 40 for the move and 40 for the press.
ulong EventInjector::advance(int ms) {
  time_ += static_cast<ulong>(ms);
  return time_;
}

// `held` is the state after the event, `button` the one that changed: a press passes the button in
// both, a release only in `button`, and a move during a drag only in `held`.
void EventInjector::mouse(QWindow* window, const Event& e, QEvent::Type type, int x, int y, Qt::MouseButtons held,
                          Qt::MouseButton button) {
  const QPointF local(x, y);
  const QPointF global = window->mapToGlobal(local);
  QWindowSystemInterface::handleMouseEvent(window, advance(kWithin), local, global, held, button, type,
                                           Qt::KeyboardModifiers(e.modifiers));
}

void EventInjector::key(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWindowSystemInterface::handleKeyEvent(window, advance(kWithin), QEvent::KeyPress, key, modifiers, text);
  QWindowSystemInterface::handleKeyEvent(window, advance(kWithin), QEvent::KeyRelease, key, modifiers, text);
}

void EventInjector::type(QWindow* window, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype start = i;
    char32_t c = text[i].unicode();
    // A character outside the basic plane takes two QChars. U+1F600 is read as one code point, and
    // both halves go out in a single key event; sent apart they would be two broken characters. A
    // lone surrogate is sent as it stands.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    ++i;
    QString typed = text.mid(start, i - start);
    // The Return key reports a carriage return, so a newline in the text has to look like that
    // key.
    if (typed == u"\n") typed = QStringLiteral("\r");
    const Qt::KeyboardModifiers modifiers = (c >= 'A' && c <= 'Z') ? Qt::ShiftModifier : Qt::NoModifier;
    key(window, KeyFor(c), modifiers, typed);
  }
}

void EventInjector::inputMethod(const Event& e) {
  QObject* target = QGuiApplication::focusObject();
  if (target == nullptr) return;
  const QString text = QString::fromStdString(e.text);
  if (e.preedit) {
    // Puts a visible cursor at the end of the composed text.
    QList<QInputMethodEvent::Attribute> attributes{
        QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(text.size()), 1, QVariant())};
    QInputMethodEvent composing(text, attributes);
    QCoreApplication::sendEvent(target, &composing);
    // The composition may have moved the focus (or deleted the target).
    target = QGuiApplication::focusObject();
    if (target == nullptr) return;
  }
  // The commit has an empty preedit string, so it ends the composition as it inserts the final
  // text.
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QCoreApplication::sendEvent(target, &commit);
}

bool EventInjector::Inject(const Event& e) {
  switch (e.kind) {
    case EventKind::kWait:
      // The pause itself is made by FuzzDriver, which schedules its next step that much later.
      return true;
    case EventKind::kService:
      // `clear` means down. Without a callback the event counts as done.
      return setServiceUp_ == nullptr || setServiceUp_(!e.clear);
    case EventKind::kResize:
      if (QWidget* main = windows_.mainWindow(); main != nullptr) main->resize(e.width, e.height);
      return true;
    case EventKind::kClipboard:
      if (clipboardOwner_ != nullptr) return clipboardOwner_->Copy(e);
      if (e.clear) {
        QGuiApplication::clipboard()->clear(e.selection ? QClipboard::Selection : QClipboard::Clipboard);
      } else {
        QGuiApplication::clipboard()->setText(QString::fromStdString(e.text),
                                              e.selection ? QClipboard::Selection : QClipboard::Clipboard);
      }
      return true;
    case EventKind::kInputMethod:
      inputMethod(e);
      return true;
    default:
      break;
  }

  // Looked up by name at the moment of injection, since the window may have closed since the event
  // was made or, in a replay, may never have opened.
  QWidget* widget = windows_.Find(e.window);
  QWindow* window = widget != nullptr ? widget->windowHandle() : nullptr;
  if (window == nullptr) return false;
  const auto button = static_cast<Qt::MouseButton>(e.button);
  switch (e.kind) {
    case EventKind::kClick:
      advance(kApart);
      // The pointer arrives with no button down before the press, as a real mouse does.
      mouse(window, e, QEvent::MouseMove, e.x, e.y, Qt::NoButton, Qt::NoButton);
      mouse(window, e, QEvent::MouseButtonPress, e.x, e.y, button, button);
      mouse(window, e, QEvent::MouseButtonRelease, e.x, e.y, Qt::NoButton, button);
      break;
    case EventKind::kDoubleClick:
      advance(kApart);
      mouse(window, e, QEvent::MouseMove, e.x, e.y, Qt::NoButton, Qt::NoButton);
      // Sends two ordinary presses 80 ms apart, and Qt itself makes the double click out of them.
      for (int i = 0; i < 2; ++i) {
        mouse(window, e, QEvent::MouseButtonPress, e.x, e.y, button, button);
        mouse(window, e, QEvent::MouseButtonRelease, e.x, e.y, Qt::NoButton, button);
      }
      break;
    case EventKind::kDrag:
      advance(kApart);
      mouse(window, e, QEvent::MouseMove, e.x, e.y, Qt::NoButton, Qt::NoButton);
      mouse(window, e, QEvent::MouseButtonPress, e.x, e.y, button, button);
      for (int i = 1; i <= kDragSteps; ++i) {
        // Multiplying before dividing keeps the steps even and makes the last one land on the
        // target: from 10 to 70 the moves go to 20, 30, 40, 50, 60 and 70.
        mouse(window, e, QEvent::MouseMove, e.x + (e.x2 - e.x) * i / kDragSteps, e.y + (e.y2 - e.y) * i / kDragSteps,
              button, Qt::NoButton);
      }
      mouse(window, e, QEvent::MouseButtonRelease, e.x2, e.y2, Qt::NoButton, button);
      break;
    case EventKind::kWheel: {
      const QPointF local(e.x, e.y);
      // The pixel delta stays empty, as for a mouse that reports only wheel angles.
      QWindowSystemInterface::handleWheelEvent(window, advance(kApart), local, window->mapToGlobal(local), QPoint(),
                                               QPoint(e.dx, e.dy), Qt::KeyboardModifiers(e.modifiers));
      break;
    }
    case EventKind::kKey:
      advance(kApart);
      key(window, e.key, Qt::KeyboardModifiers(e.modifiers), QString::fromStdString(e.text));
      break;
    case EventKind::kType:
      advance(kApart);
      type(window, QString::fromStdString(e.text));
      break;
    default:
      break;
  }
  // For window events, true means they were queued, not that the program has handled them yet.
  return true;
}

}  // namespace corvanta::guifuzz

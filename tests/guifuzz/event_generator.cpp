/*
 * Turns a seeded random source and the live widget tree into one event per call of Next. Next
 * first empties the queue of scripted events, then chooses a window and either queues a new script
 * (sign-in, send) or draws one event by weighted chance. The helpers share one Random, so adding,
 * removing or reordering a draw changes every event that follows for a given seed. Events carry
 * window names and plain coordinates instead of pointers, so they can be logged and replayed after
 * the widgets are gone.
 */
#include "event_generator.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSplitterHandle>
#include <QTabBar>
#include <QWidget>
#include <vector>

#include "fuzz_text.h"
#include "window_tracker.h"

namespace corvanta::guifuzz {
namespace {

// Plain ints, because an Event carries its modifiers as an int that is written to the log and
// parsed back.
constexpr int kShift = Qt::ShiftModifier;
constexpr int kCtrl = Qt::ControlModifier;
constexpr int kAlt = Qt::AltModifier;

struct KeyChoice {
  int key;
  int modifiers;
};

// Keys and shortcuts a user presses, those the program binds (or is to bind) among them.
constexpr KeyChoice kKeys[] = {
    {Qt::Key_Tab, 0},
    {Qt::Key_Backtab, kShift},
    {Qt::Key_Return, 0},
    {Qt::Key_Enter, 0},
    {Qt::Key_Escape, 0},
    {Qt::Key_Up, 0},
    {Qt::Key_Down, 0},
    {Qt::Key_Left, 0},
    {Qt::Key_Right, 0},
    {Qt::Key_PageUp, 0},
    {Qt::Key_PageDown, 0},
    {Qt::Key_Home, 0},
    {Qt::Key_End, 0},
    {Qt::Key_Backspace, 0},
    {Qt::Key_Delete, 0},
    {Qt::Key_Space, 0},
    {Qt::Key_F2, 0},
    {Qt::Key_Menu, 0},
    {Qt::Key_F10, kShift},
    {Qt::Key_C, kCtrl},
    {Qt::Key_V, kCtrl},
    {Qt::Key_X, kCtrl},
    {Qt::Key_A, kCtrl},
    {Qt::Key_Z, kCtrl},
    {Qt::Key_Z, kCtrl | kShift},
    {Qt::Key_Y, kCtrl},
    {Qt::Key_Insert, kShift},
    {Qt::Key_Insert, kCtrl},
    {Qt::Key_Delete, kShift},
    {Qt::Key_K, kCtrl},
    {Qt::Key_F, kCtrl},
    {Qt::Key_F3, 0},
    {Qt::Key_F3, kShift},
    {Qt::Key_S, kAlt},
    {Qt::Key_Return, kCtrl},
    {Qt::Key_Home, kCtrl},
    {Qt::Key_End, kCtrl},
    {Qt::Key_Up, kShift},
    {Qt::Key_Down, kShift},
    {Qt::Key_Left, kCtrl | kShift},
    {Qt::Key_Backspace, kCtrl},
    {Qt::Key_N, kCtrl},
    {Qt::Key_W, kCtrl},
    {Qt::Key_O, kAlt},
    {Qt::Key_F4, kAlt},
    {Qt::Key_PageDown, kCtrl},
    {Qt::Key_Space, kCtrl},
    {Qt::Key_Tab, kCtrl},
};

constexpr int kModifierMasks[] = {0, kShift, kCtrl, kAlt, kCtrl | kShift, kCtrl | kAlt, Qt::MetaModifier};

// What X11 reports as a key's text: the character, a control character with Ctrl, nothing for
// keys that have none.
std::string KeyText(int key, int modifiers) {
  // These keys give the same text whatever the modifiers are, so Ctrl+Return still carries a
  // carriage return.
  switch (key) {
    case Qt::Key_Tab:
      return "\t";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "\r";
    case Qt::Key_Escape:
      return "\x1b";
    case Qt::Key_Backspace:
      return "\b";
    case Qt::Key_Delete:
      return "\x7f";
    case Qt::Key_Space:
      return " ";
    default:
      break;
  }
  // Qt's letter keys have the codes of the upper-case ASCII letters, so arithmetic on the key is
  // enough: A gives 'a', Shift+A gives 'A', Ctrl+A gives 1 and Ctrl+Z gives 26. Ctrl is tested
  // first, so Ctrl+Alt+A gives the control character too.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    if ((modifiers & kCtrl) != 0) return std::string(1, static_cast<char>(key - Qt::Key_A + 1));
    if ((modifiers & (kAlt | Qt::MetaModifier)) != 0) return {};
    return std::string(1, static_cast<char>((modifiers & kShift) != 0 ? key : key - Qt::Key_A + 'a'));
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9 && (modifiers & (kCtrl | kAlt)) == 0) {
    return std::string(1, static_cast<char>(key));
  }
  return {};
}

// The last test recognises the viewport of a scroll area. It is usually a plain QWidget that no
// cast above would match, yet it is what takes the mouse in lists and text views.
bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QAbstractSlider*>(w) != nullptr || qobject_cast<const QSplitterHandle*>(w) != nullptr ||
         qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QTabBar*>(w) != nullptr ||
         (w->parentWidget() != nullptr && qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) != nullptr &&
          static_cast<const QAbstractScrollArea*>(w->parentWidget())->viewport() == w);
}

}  // namespace

// Keeps a reference to the tracker, which must outlive the generator.
EventGenerator::EventGenerator(std::uint64_t seed, WindowTracker& windows, Account account)
    : random_(seed), windows_(windows), account_(std::move(account)) {}

// Each stage falls through to the next when its chance fails. With a dialog open and no popup, the
// dialog gets 85%, a random visible window 1.5% (10% of the remaining 15%) and the main window
// 13.5%.
QWidget* EventGenerator::pickWindow() {
  QWidget* popup = QApplication::activePopupWidget();
  // Input is injected into a QWindow, so a popup without a window handle could not receive any.
  if (popup != nullptr && popup->windowHandle() != nullptr && random_.Percent(90)) return popup;
  const std::vector<QWidget*> visible = windows_.Visible();
  QWidget* main = windows_.mainWindow();
  // The last entry of Visible() that is not the main window counts as the newest, so this relies
  // on the order of that list.
  QWidget* newest = nullptr;
  for (QWidget* w : visible) {
    if (w != main) newest = w;
  }
  if (newest != nullptr && random_.Percent(85)) return newest;
  if (!visible.empty() && random_.Percent(10)) return random_.Pick(visible);
  return main;
}

QPoint EventGenerator::pickPoint(QWidget* window) {
  std::vector<QWidget*> controls;
  std::vector<QWidget*> others;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // findChildren also goes down into dialogs parented to this window. Comparing window() leaves
    // their widgets out, since a point on them would not belong to this window.
    if (w->isVisible() && !w->isWindow() && w->window() == window && w->width() > 0 && w->height() > 0) {
      (IsControl(w) ? controls : others).push_back(w);
    }
  }
  if ((controls.empty() && others.empty()) || random_.Percent(12)) {
    return {random_.Between(-4, window->width() + 4), random_.Between(-4, window->height() + 4)};
  }
  QWidget* target =
      !controls.empty() && (others.empty() || random_.Percent(80)) ? random_.Pick(controls) : random_.Pick(others);
  const QRect r = target->rect();
  QPoint at;
  // Usually a point in the middle half of the control: at 100 pixels wide, at most 25 to either
  // side of the centre. Otherwise any point of it, edges included.
  if (random_.Percent(60)) {
    at = QPoint(r.center().x() + random_.Between(-r.width() / 4, r.width() / 4),
                r.center().y() + random_.Between(-r.height() / 4, r.height() / 4));
  } else {
    at = QPoint(random_.Between(0, r.width() - 1), random_.Between(0, r.height() - 1));
  }
  // Events hold coordinates relative to their window, not to the control that was hit.
  return target->mapTo(window, at);
}

// On false, `at` is left as it was. The point is measured when the script is queued, not when the
// click is played.
bool EventGenerator::controlCentre(const char* objectName, QPoint& at) {
  QWidget* main = windows_.mainWindow();
  if (main == nullptr) return false;
  auto* w = main->findChild<QWidget*>(QString::fromLatin1(objectName));
  if (w == nullptr || !w->isVisible() || !w->isEnabled()) return false;
  at = w->mapTo(main, w->rect().center());
  return true;
}

void EventGenerator::queueClick(const QPoint& at) {
  Event e;
  e.kind = EventKind::kClick;
  e.window = "main";
  e.x = at.x();
  e.y = at.y();
  e.button = Qt::LeftButton;
  queued_.push_back(e);
}

// The text is derived from the key just as keyEvent does it, so scripted and random presses of the
// same key look alike to the program.
void EventGenerator::queueKey(int key, int modifiers) {
  Event e;
  e.kind = EventKind::kKey;
  e.window = "main";
  e.key = key;
  e.modifiers = modifiers;
  e.text = KeyText(key, modifiers);
  queued_.push_back(e);
}

void EventGenerator::queueType(std::string text) {
  Event e;
  e.kind = EventKind::kType;
  e.window = "main";
  e.text = std::move(text);
  queued_.push_back(e);
}

// Looks up all three controls before queueing anything, so a missing one never leaves half a
// script behind.
bool EventGenerator::queueSignIn() {
  QPoint email, password, login;
  if (!controlCentre("emailEntry", email) || !controlCentre("passwordEntry", password) ||
      !controlCentre("loginButton", login)) {
    return false;
  }
  // In the 20% that go wrong the password is the wrong one, and half of those still use the known
  // address, so both an unknown account and a bad password for a known one get tried.
  const bool right = random_.Percent(80);
  queueClick(email);
  // Ctrl+A selects what an earlier attempt left in the field, so the typed text replaces it
  // instead of being added to it.
  queueKey(Qt::Key_A, kCtrl);
  queueType(right || random_.Percent(50) ? account_.email : RandomText(random_));
  queueClick(password);
  queueKey(Qt::Key_A, kCtrl);
  // The prefix keeps the wrong password from being empty, whatever RandomText returns.
  queueType(right ? account_.password : "wrong " + RandomText(random_));
  queueClick(login);
  return true;
}

bool EventGenerator::queueSend() {
  QPoint input, send;
  if (!controlCentre("inputEntry", input) || !controlCentre("sendButton", send)) return false;
  queueClick(input);
  queueType(RandomText(random_));
  queueClick(send);
  return true;
}

Event EventGenerator::mouseEvent(EventKind kind, QWidget* window) {
  Event e;
  e.kind = kind;
  e.window = windows_.NameOf(window);
  const QPoint at = pickPoint(window);
  e.x = at.x();
  e.y = at.y();
  // One draw serves both choices below. A click is left for 0 to 69, right for 70 to 87 and middle
  // from 88 on; a double click or drag is left below 90 and middle above, never right.
  const int which = random_.Between(0, 99);
  const Qt::MouseButton button = which < 70 ? Qt::LeftButton : which < 88 ? Qt::RightButton : Qt::MiddleButton;
  // Double clicks and drags are mostly the left button's.
  e.button = (kind == EventKind::kDoubleClick || kind == EventKind::kDrag) && which < 90 ? Qt::LeftButton : button;
  e.modifiers = random_.Percent(85) ? 0 : random_.Pick(kModifierMasks);
  if (kind == EventKind::kDrag) {
    // Half of the drags end on another picked point, the rest at a random offset that may well lie
    // outside the window.
    const QPoint to =
        random_.Percent(50) ? pickPoint(window) : at + QPoint(random_.Between(-300, 300), random_.Between(-200, 200));
    e.x2 = to.x();
    e.y2 = to.y();
  }
  if (kind == EventKind::kWheel) {
    // Qt gives wheel turns in eighths of a degree, and 120 is one notch of a common mouse. So
    // these are one, two and ten notches, and an eighth of a notch as finer devices send.
    constexpr int kSteps[] = {120, -120, 240, -240, 1200, -1200, 15, -15};
    e.dy = random_.Pick(kSteps);
    e.dx = random_.Percent(15) ? random_.Pick(kSteps) : 0;
  }
  return e;
}

Event EventGenerator::keyEvent(QWidget* window) {
  Event e;
  e.kind = EventKind::kKey;
  e.window = windows_.NameOf(window);
  if (random_.Percent(85)) {
    const KeyChoice& k = random_.Pick(kKeys);
    e.key = k.key;
    e.modifiers = k.modifiers;
  } else {
    // The second chance applies only to what the first leaves: 60% letters, 20% digits, 20% F1 to
    // F12.
    e.key = random_.Percent(60)   ? Qt::Key_A + random_.Between(0, 25)
            : random_.Percent(50) ? Qt::Key_0 + random_.Between(0, 9)
                                  : Qt::Key_F1 + random_.Between(0, 11);
    e.modifiers = random_.Pick(kModifierMasks);
  }
  e.text = KeyText(e.key, e.modifiers);
  return e;
}

Event EventGenerator::textEvent(QWidget* window) {
  Event e;
  if (random_.Percent(25)) {
    // No window is set here: input-method text goes to whatever object has the focus when the
    // event is injected.
    e.kind = EventKind::kInputMethod;
    e.preedit = random_.Percent(40);
  } else {
    e.kind = EventKind::kType;
    e.window = windows_.NameOf(window);
  }
  e.text = RandomText(random_);
  return e;
}

Event EventGenerator::clipboardEvent() {
  Event e;
  e.kind = EventKind::kClipboard;
  e.selection = random_.Percent(40);
  e.clear = random_.Percent(20);
  // A clear carries no text, so nothing more is drawn for it.
  if (!e.clear) {
    e.markdownFirst = random_.Percent(10);
    e.text = RandomPastedText(random_);
  }
  return e;
}

Event EventGenerator::resizeEvent() {
  Event e;
  e.kind = EventKind::kResize;
  if (random_.Percent(10)) {
    e.width = random_.Between(1, 200);
    e.height = random_.Between(1, 200);
  } else {
    e.width = random_.Between(300, 2000);
    e.height = random_.Between(200, 1400);
  }
  return e;
}

Event EventGenerator::Next() {
  // A script is played to its end before anything else, with no random event between its steps.
  if (!queued_.empty()) {
    Event e = queued_.front();
    queued_.pop_front();
    return e;
  }
  // Brings the service back after about 50 unqueued events on average. Leaving `clear` unset is
  // what means "up".
  if (serviceDown_ && random_.Percent(2)) {
    Event e;
    e.kind = EventKind::kService;
    serviceDown_ = false;
    return e;
  }
  QWidget* window = pickWindow();
  QWidget* main = windows_.mainWindow();
  // Signing in now and then, and surely after a while: the workspace is most of the program.
  if (window == main && main != nullptr) {
    auto* signIn = main->findChild<QWidget*>(QStringLiteral("signInScreen"));
    if (signIn != nullptr && signIn->isVisible()) {
      // Counts over the whole run and is not reset after a sign-in. Past 150 the chance per event
      // rises from 2% to about 11.8% (2% plus 10% of the other 98%).
      ++onSignInScreen_;
      // The recursion is one level deep: the queue now holds the script, so the inner call returns
      // its first event. When the controls are not ready, an ordinary event is made instead.
      if ((random_.Percent(2) || (onSignInScreen_ > 150 && random_.Percent(10))) && queueSignIn()) return Next();
    } else if (random_.Percent(4) && queueSend()) {
      return Next();
    }
  }

  // The bounds are cumulative, so each kind's share is the gap to the bound before it: 34% clicks,
  // 5% double clicks, 3% drags, 7% wheel, 25% keys, and so on. Changing one bound also changes the
  // share of the next kind.
  const int r = random_.Between(0, 99);
  if (r < 34) return mouseEvent(EventKind::kClick, window);
  if (r < 39) return mouseEvent(EventKind::kDoubleClick, window);
  if (r < 42) return mouseEvent(EventKind::kDrag, window);
  if (r < 49) return mouseEvent(EventKind::kWheel, window);
  if (r < 74) return keyEvent(window);
  if (r < 88) return textEvent(window);
  if (r < 90) return resizeEvent();
  if (r < 95) return clipboardEvent();
  if (r < 97) {
    Event e;
    e.kind = EventKind::kWait;
    e.ms = random_.Between(50, 1500);
    return e;
  }
  // Reached by the last 3% only, so the service goes down in about 0.6% of draws while it is up;
  // the rest become key events.
  if (!serviceDown_ && random_.Percent(20)) {
    // Down for a while (see above): sign-ins and replies fail in between.
    Event e;
    e.kind = EventKind::kService;
    e.clear = true;
    serviceDown_ = true;
    return e;
  }
  return keyEvent(window);
}

}  // namespace corvanta::guifuzz

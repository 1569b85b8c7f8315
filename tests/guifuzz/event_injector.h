#pragma once

#include <QEvent>
#include <QString>
#include <functional>
#include <string>

#include "fuzz_event.h"

class QWindow;

namespace corvanta::guifuzz {

class ClipboardOwner;
class WindowTracker;

// Does events to the program in this process the way the window system delivers them: mouse,
// wheel and key events go into Qt's window-system queue (QWindowSystemInterface) and are
// handled on a later turn of the event loop, like events read from the X server, with
// modality, popups, shortcuts and double-click detection all applying; input-method text
// goes to the focused object as the platform's input context sends it.
class EventInjector {
 public:
  // `setServiceUp` takes the stand-in service down or brings it back; false when it could not.
  EventInjector(WindowTracker& windows, ClipboardOwner* clipboardOwner, std::function<bool(bool up)> setServiceUp);

  // False when the event's window is not shown (the event is left out), or a copy was not
  // confirmed.
  bool Inject(const Event& event);

 private:
  void mouse(QWindow* window, const Event& e, QEvent::Type type, int x, int y, Qt::MouseButtons held,
             Qt::MouseButton button);
  void key(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text);
  void type(QWindow* window, const QString& text);
  void inputMethod(const Event& e);
  // Event times advance by `ms` per call: clicks further apart than the double-click
  // interval stay single clicks, whatever the real pace of the run.
  ulong advance(int ms);

  WindowTracker& windows_;
  ClipboardOwner* clipboardOwner_;
  std::function<bool(bool up)> setServiceUp_;
  ulong time_ = 1'000'000;
};

}  // namespace corvanta::guifuzz

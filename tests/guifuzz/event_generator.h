#pragma once

#include <QPoint>
#include <cstdint>
#include <deque>
#include <string>

#include "fuzz_event.h"
#include "fuzz_random.h"

class QWidget;

namespace corvanta::guifuzz {

class WindowTracker;

// The account the stand-in service knows.
struct Account {
  std::string email;
  std::string password;
};

// Makes the next event from the seed and from what is on screen now: the window a user would
// be looking at (an open menu, then the newest dialog, now and then any window), a point on
// one of its controls or anywhere in it, and a gesture, key, shortcut or text. Now and then it
// plays a short sequence a user would: signing in with the known account, typing a message
// and pressing Send.
class EventGenerator {
 public:
  EventGenerator(std::uint64_t seed, WindowTracker& windows, Account account);

  [[nodiscard]] Event Next();

 private:
  QWidget* pickWindow();
  // A point in `window`, in its own coordinates: mostly on a control, sometimes anywhere,
  // edges and just outside included.
  QPoint pickPoint(QWidget* window);
  // The centre of the named control in the main window, if it is shown and enabled.
  bool controlCentre(const char* objectName, QPoint& at);

  Event mouseEvent(EventKind kind, QWidget* window);
  Event keyEvent(QWidget* window);
  Event textEvent(QWidget* window);
  Event clipboardEvent();
  Event resizeEvent();

  // Queues the events of signing in, or of typing and sending a message; false when the
  // screen for it is not up.
  bool queueSignIn();
  bool queueSend();
  void queueClick(const QPoint& at);
  void queueKey(int key, int modifiers);
  void queueType(std::string text);

  Random random_;
  WindowTracker& windows_;
  Account account_;
  std::deque<Event> queued_;
  int onSignInScreen_ = 0;  // events so far while the sign-in screen is up
  bool serviceDown_ = false;
};

}  // namespace corvanta::guifuzz

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta::guifuzz {

// One thing the fuzzer does to the program, concrete enough to be done again exactly: which
// window, where in it, which key, which text. A run's log holds one per line.
enum class EventKind {
  kClick,        // press and release of `button` at (x, y)
  kDoubleClick,  // two clicks at (x, y), close enough in time to make a double click
  kDrag,         // press at (x, y), moves to (x2, y2), release there
  kWheel,        // a wheel turn of (dx, dy) eighths of a degree at (x, y)
  kKey,          // press and release of `key` with `modifiers`, carrying `text`
  kType,         // `text` typed one character at a time, as a keyboard without input method does
  kInputMethod,  // `text` committed by an input method, after being composed when `preedit`
  kResize,       // the main window resized to width x height, as a window manager does
  kClipboard,    // another program copies `text` (or nothing, when `clear`) to `selection`
  kWait,         // nothing for `ms` milliseconds: replies and workers catch up
  kService,      // the service goes away (`clear`) or comes back, as a network does
};

struct Event {
  EventKind kind = EventKind::kWait;
  std::string window;  // a WindowName(): "main", "popup", or a dialog's class and name
  int x = 0;
  int y = 0;
  int x2 = 0;
  int y2 = 0;
  int button = 0;     // Qt::MouseButton
  int modifiers = 0;  // Qt::KeyboardModifiers
  int key = 0;        // Qt::Key
  int dx = 0;
  int dy = 0;
  int width = 0;
  int height = 0;
  int ms = 0;
  std::string text;  // UTF-8
  bool preedit = false;
  bool selection = false;      // the primary selection, not the clipboard
  bool clear = false;          // the clipboard's owner, or the service, goes away
  bool markdownFirst = false;  // the copy offers text/markdown ahead of text/plain
};

// The event as one line (no line end): its kind, then name=value fields; text is written as
// hex UTF-8 so that any character survives.
[[nodiscard]] std::string FormatEvent(const Event& event);
// The event of a line written by FormatEvent; anything after " #" is a comment.
[[nodiscard]] Result<Event> ParseEvent(std::string_view line);

}  // namespace corvanta::guifuzz

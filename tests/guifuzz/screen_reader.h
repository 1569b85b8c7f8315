#pragma once

class QWidget;

namespace corvanta::guifuzz {

// Switches Qt's accessibility on, as a running screen reader does, and reads what each
// accessibility event is about the way one would: the object's name, role, state and text,
// and its first children. The program's own accessible interfaces (the message list's rows)
// are then asked about whatever state the run has put them in. Without a bridge of its own, it
// uses Qt's platform interface, declared only in Qt's private headers.
// False when the platform has no accessibility support at all.
bool StartScreenReader(QWidget* mainWindow);

}  // namespace corvanta::guifuzz

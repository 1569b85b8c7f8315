#pragma once

namespace corvanta::app {

// Starts reading the system's font configuration on a thread of its own, after the vault key
// being prepared (if any). Qt reads it on the GUI thread the first time a widget needs a font;
// done ahead, while the GUI thread is busy with the database, Qt finds it ready.
void PreloadFontConfiguration();

// Reads it on the calling thread, or waits for the preload already reading it: for a thread
// that would otherwise only wait.
void LoadFontConfigurationNow();

}  // namespace corvanta::app

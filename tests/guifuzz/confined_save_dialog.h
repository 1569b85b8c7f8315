#pragma once

#include <string>

#include "chat/conversation_menu.h"

namespace corvanta::guifuzz {

// Where an export chosen as `chosen` is written in a run kept inside `home`: a path inside
// `home` stays as it is; any other becomes the same path under "<home>/outside" (which has no
// folders, so writing there fails as writing to a missing folder does).
[[nodiscard]] std::string ConfinedPath(const std::string& home, const std::string& chosen);

// The program's own save dialog (chat::OpenSaveFileDialog), whose choice goes through
// ConfinedPath before anything is written.
[[nodiscard]] chat::SaveDialog ConfinedSaveDialog(std::string home);

// Makes every file dialog read-only as it is shown, before any input reaches it: no folder can
// be made and no file renamed or deleted from it, wherever random input takes it.
void KeepFileDialogsReadOnly();

}  // namespace corvanta::guifuzz

#pragma once

#include <QString>
#include <functional>

#include "chat/conversation_export.h"
#include "common/error.h"

class QAbstractItemView;
class QMenu;
class QModelIndex;
class QWidget;

namespace corvanta::chat {

// Where an export goes, as chosen in the save dialog.
struct SaveTarget {
  QString path;
  ExportFormat format = ExportFormat::kMarkdown;
};

// Asks where to save an export, without a nested event loop: calls `chosen` later if the
// user picks a file, and never if they cancel. The default is a window-modal file dialog
// offering Markdown and JSON.
using SaveDialog =
    std::function<void(QWidget* parent, const QString& suggestedName, std::function<void(SaveTarget)> chosen)>;

// Replaces the save dialog (tests answer it at once); an empty function restores the default.
void SetSaveDialog(SaveDialog dialog);

// The default save dialog: a window-modal file dialog in the home folder, offering Markdown and
// JSON, with `suggestedName` and the Markdown suffix filled in.
void OpenSaveFileDialog(QWidget* parent, const QString& suggestedName, std::function<void(SaveTarget)> chosen);

// Reads the conversation an action works on, when the action runs.
using ConversationReader = std::function<Result<Conversation>()>;

// Adds "Copy conversation" and "Export conversation…" to `menu`. Copying puts the plain
// text on the clipboard; exporting asks for a file and writes it safely. A conversation
// that cannot be read, or a file that cannot be written, is reported in an error dialog
// over `dialogParent`.
void AddConversationActions(QMenu* menu, QWidget* dialogParent, ConversationReader read);

// Gives `view` a context menu filled by `fill` for the row under the pointer, or for the
// current row when the menu was opened from the keyboard; an empty menu is not shown. The
// view's own context menu handler is bypassed (an event filter on the view and its viewport).
// Unless `rightClickSelects`, the right button leaves the selection alone, so a menu on a
// row of a list whose selection opens things does not open it.
using MenuFiller = std::function<void(QMenu* menu, const QModelIndex& row)>;
void SetContextMenu(QAbstractItemView* view, MenuFiller fill, bool rightClickSelects = true);

}  // namespace corvanta::chat

#pragma once

#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <memory>

namespace corvanta::chat {

// True when `source` holds plain text that is not empty: all a paste into our text edits takes.
[[nodiscard]] bool HasTextToPaste(const QMimeData* source);

// A copy of `source` that holds its plain text as its only format, or null when there is no
// text to paste (no source, no formats, no text, empty text).
[[nodiscard]] std::unique_ptr<QMimeData> TextToPaste(const QMimeData* source);

// A text edit that takes plain text, and only plain text, from a paste (Ctrl+V, Shift+Insert,
// the context menu), a middle click or a drop, and nothing at all when the clipboard or the
// selection offers none.
//
// Qt 6.4's QWidgetTextControl::insertFromMimeData, behind every paste into a QPlainTextEdit or
// QTextEdit, reads the first of the source's formats without checking that there is one. An
// X11 clipboard or primary selection that nobody owns, as after every log-in until something
// is copied, is handed over as a source without formats, and the program dies. The toolkit is
// therefore only ever given a source with exactly one format, text/plain, which it inserts as
// it inserts any plain text.
//
// Any text edit that accepts a paste uses this: PasteGuarded<QPlainTextEdit> or
// PasteGuarded<QTextEdit>. A read-only edit does not need it (the toolkit looks at the source
// only when the edit is editable). No Q_OBJECT, which moc cannot take in a template: to Qt the
// widget is its base class, for qobject_cast and findChild as for the accessibility bridge.
template <class Edit>
class PasteGuarded : public Edit {
 public:
  using Edit::Edit;

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override { return HasTextToPaste(source); }

  void insertFromMimeData(const QMimeData* source) override {
    if (const std::unique_ptr<QMimeData> text = TextToPaste(source)) Edit::insertFromMimeData(text.get());
  }
};

using PasteGuardedPlainTextEdit = PasteGuarded<QPlainTextEdit>;

}  // namespace corvanta::chat

#include "chat/paste_guarded_edit.h"

#include <QMimeData>

namespace corvanta::chat {

bool HasTextToPaste(const QMimeData* source) {
  // hasText() asks for the formats, which is safe on an empty source; text() is read only then.
  return source != nullptr && source->hasText() && !source->text().isEmpty();
}

std::unique_ptr<QMimeData> TextToPaste(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return nullptr;
  const QString text = source->text();
  // An empty text would only replace the selection with nothing.
  if (text.isEmpty()) return nullptr;
  auto plain = std::make_unique<QMimeData>();
  plain->setText(text);
  return plain;
}

}  // namespace corvanta::chat

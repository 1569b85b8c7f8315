// Placeholder until the workspace lands: an empty widget with a label.
#include <QLabel>

#include "chat/chat_ui.h"

namespace corvanta::chat {

QWidget* ChatUI::BuildUI(QWidget* /*window*/) { return new QLabel(QStringLiteral("Chat workspace")); }

std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage, std::string version) {
  return std::unique_ptr<ChatUI>(new ChatUI{config, storage, std::move(version), {}, nullptr, {}, nullptr});
}

}  // namespace corvanta::chat

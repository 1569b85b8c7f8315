#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "storage/sqlite_store.h"

class QWidget;
class QPlainTextEdit;

namespace corvanta::chat {

class MessageListView;

// The chat workspace's state for the window's life. `config` and `storage` are lent by the
// shell; the record owns `messages` and its widgets (through the root widget's parent chain).
struct ChatUI {
  config::Config& config;
  storage::SQLiteStore& storage;
  std::string version;
  std::optional<storage::Session> currentSession;
  MessageListView* messageList = nullptr;
  std::vector<storage::Message> messages;
  QPlainTextEdit* inputEntry = nullptr;

  // Builds the workspace once; `window` parents the About dialog. Returns the root widget.
  QWidget* BuildUI(QWidget* window);
};

[[nodiscard]] std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage,
                                                std::string version);

}  // namespace corvanta::chat

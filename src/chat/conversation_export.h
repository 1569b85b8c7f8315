#pragma once

#include <string>
#include <vector>

#include "common/local_time.h"
#include "storage/sqlite_store.h"

namespace corvanta::chat {

// One conversation as copied or exported: its title and its messages in display order.
struct Conversation {
  std::string title;
  std::vector<storage::Message> messages;
};

enum class ExportFormat { kMarkdown, kJSON };

// The clipboard text: each message as its bracketed role line ("[user]") followed by its
// text, with a blank line between messages.
[[nodiscard]] std::string ConversationPlainText(const std::vector<storage::Message>& messages);

// Markdown that renders exactly the text the workspace shows: a "# title" heading, then per
// message a "## [role]" heading and its text with every character that Markdown would read
// as markup escaped, and its line breaks kept as hard breaks. Markup in a message (HTML,
// emphasis, links) therefore appears literally, as it does on screen.
[[nodiscard]] std::string ConversationMarkdown(const Conversation& conversation);

// JSON: {"title": ..., "messages": [{"role", "content", "timestamp"}, ...]}, indented by
// two blanks, with the project's string escapes and the timestamps in RFC 3339.
[[nodiscard]] std::string ConversationJSON(const Conversation& conversation);

[[nodiscard]] std::string ExportConversation(const Conversation& conversation, ExportFormat format);

// "2024-03-05T09:07:02.5+01:00": the wall-clock time in its own offset, fractional seconds
// only when there are any (without trailing zeros), "Z" for UTC. An offset with a seconds
// part, which RFC 3339 cannot write, gives the same instant in UTC.
[[nodiscard]] std::string FormatRFC3339(const ZonedTime& time);

}  // namespace corvanta::chat

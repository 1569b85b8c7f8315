#include "chat/conversation_export.h"

#include <cstdio>

#include "common/json_writer.h"

namespace corvanta::chat {
namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Characters that start or end inline markup anywhere in a line. Backslash-escaping an
// ASCII punctuation character always gives that character literally.
bool IsInlineMarkup(char c) {
  switch (c) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '<':
    case '>':
    case '&':
    case '~':
    case '|':
      return true;
    default:
      return false;
  }
}

// One line of message text as literal Markdown.
std::string EscapeMarkdownLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  std::size_t i = 0;
  // Leading white space of four columns or more would start a code block: written as
  // character references it is text instead.
  const std::size_t indent = line.find_first_not_of(" \t");
  const std::string_view lead = line.substr(0, indent);
  if (lead.size() >= 4 || lead.find('\t') != std::string_view::npos) {
    for (char c : lead) out += c == '\t' ? "&#9;" : "&#32;";
    i = lead.size();
  } else {
    out.append(lead);
    i = lead.size();
    // Block markers at the start of a line: headings, list items, setext underlines.
    if (i < line.size() && (line[i] == '#' || line[i] == '+' || line[i] == '-' || line[i] == '=')) {
      out += '\\';
    } else {
      // "1." or "1)" starts an ordered list.
      std::size_t digits = i;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (digits > i && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
        out.append(line.substr(i, digits - i));
        out += '\\';
        i = digits;
      }
    }
  }
  for (; i < line.size(); ++i) {
    if (IsInlineMarkup(line[i])) out += '\\';
    out += line[i];
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A message's text: lines within a paragraph end in a backslash (a hard line break), blank
// lines separate paragraphs. A paragraph's last line gets none: there it would be literal.
void AppendMarkdownText(std::string& out, std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsBlank(lines[i])) {
      out += '\n';
      continue;
    }
    out += EscapeMarkdownLine(lines[i]);
    if (i + 1 < lines.size() && !IsBlank(lines[i + 1])) out += '\\';
    out += '\n';
  }
}

std::string SingleLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

std::string ConversationPlainText(const std::vector<storage::Message>& messages) {
  std::string out;
  for (const storage::Message& m : messages) {
    if (!out.empty()) out += "\n\n";
    out += "[" + m.Role + "]\n" + m.Content;
  }
  return out;
}

std::string ConversationMarkdown(const Conversation& conversation) {
  std::string out;
  if (!conversation.title.empty()) out += "# " + EscapeMarkdownLine(SingleLine(conversation.title)) + "\n";
  for (const storage::Message& m : conversation.messages) {
    if (!out.empty()) out += '\n';
    // Appended piece by piece: GCC 12 at -O3 takes "[" + role for an overlapping copy
    // (-Wrestrict, a false positive).
    std::string role = "[";
    role += SingleLine(m.Role);
    role += ']';
    out += "## ";
    out += EscapeMarkdownLine(role);
    out += '\n';
    if (IsBlank(m.Content)) continue;
    out += '\n';
    AppendMarkdownText(out, m.Content);
  }
  return out;
}

std::string ConversationJSON(const Conversation& conversation) {
  JSONWriter json("  ");
  json.BeginObject();
  json.Key("title");
  json.String(conversation.title);
  json.Key("messages");
  json.BeginArray();
  for (const storage::Message& m : conversation.messages) {
    json.BeginObject();
    json.Key("role");
    json.String(m.Role);
    json.Key("content");
    json.String(m.Content);
    json.Key("timestamp");
    json.String(FormatRFC3339(m.Timestamp));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return std::move(json).str() + "\n";
}

std::string ExportConversation(const Conversation& conversation, ExportFormat format) {
  return format == ExportFormat::kJSON ? ConversationJSON(conversation) : ConversationMarkdown(conversation);
}

std::string FormatRFC3339(const ZonedTime& time) {
  ZonedTime t = time;
  if (t.offset_seconds % 60 != 0) t.offset_seconds = 0;
  const CivilTime c = ToCivil(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  std::string out = buffer;
  if (c.nanosecond != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09u", static_cast<unsigned>(c.nanosecond));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offset_seconds == 0) return out + "Z";
  const int minutes = t.offset_seconds / 60;
  const int magnitude = minutes < 0 ? -minutes : minutes;
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out + buffer;
}

}  // namespace corvanta::chat

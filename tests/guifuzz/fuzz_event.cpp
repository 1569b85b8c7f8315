/*
 * Converts events to and from one line of text, which is how a run is logged and replayed. A line
 * is the kind's name followed by name=value words separated by spaces. FormatEvent writes the
 * fields that its kind uses, and ParseEvent reads them back, leaving absent numbers at their
 * defaults. Free text travels as hex, so spaces, newlines and '#' in it cannot break the line
 * apart.
 */
#include "fuzz_event.h"

#include <charconv>
#include <map>
#include <vector>

namespace corvanta::guifuzz {
namespace {

struct KindName {
  EventKind kind;
  std::string_view name;
};

// Read in both directions, by KindToName and by ParseEvent. A new kind needs a row here, a case in
// FormatEvent and, for new fields, a line in ParseEvent; without the row it would be written as
// "wait".
constexpr KindName kKinds[] = {
    {EventKind::kClick, "click"},
    {EventKind::kDoubleClick, "dclick"},
    {EventKind::kDrag, "drag"},
    {EventKind::kWheel, "wheel"},
    {EventKind::kKey, "key"},
    {EventKind::kType, "type"},
    {EventKind::kInputMethod, "im"},
    {EventKind::kResize, "resize"},
    {EventKind::kClipboard, "clipboard"},
    {EventKind::kWait, "wait"},
    {EventKind::kService, "service"},
};

std::string_view KindToName(EventKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "wait";
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a byte above 0x7f in a signed char would give a negative index. 0xC3 becomes
  // "c3": 0xC3 >> 4 is 12 and 0xC3 & 15 is 3.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Result<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail("odd number of hex digits");
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops quietly at the first character it cannot use: "4g" gives 4 with `end` one
    // short, so the position has to be checked as well as the error.
    if (ec != std::errc() || end != hex.data() + i + 2) return Fail("not a hex digit in '" + std::string(hex) + "'");
    out += static_cast<char>(value);
  }
  return out;
}

void Field(std::string& out, std::string_view name, int value) {
  out += ' ';
  out += name;
  out += '=';
  out += std::to_string(value);
}

// The value is written as it is, so it must not contain a space, which would split it into two
// words when parsed.
void Field(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += '=';
  out += value;
}

}  // namespace

// A left click at 10, 20 gives "click win=main x=10 y=20 button=1 mods=0". The event number that
// FuzzDriver puts in front is not part of this format: ParseEvent expects the kind as the first
// word.
std::string FormatEvent(const Event& e) {
  std::string out(KindToName(e.kind));
  switch (e.kind) {
    case EventKind::kClick:
    case EventKind::kDoubleClick:
      Field(out, "win", e.window);
      Field(out, "x", e.x);
      Field(out, "y", e.y);
      Field(out, "button", e.button);
      Field(out, "mods", e.modifiers);
      break;
    case EventKind::kDrag:
      Field(out, "win", e.window);
      Field(out, "x", e.x);
      Field(out, "y", e.y);
      Field(out, "x2", e.x2);
      Field(out, "y2", e.y2);
      Field(out, "button", e.button);
      Field(out, "mods", e.modifiers);
      break;
    case EventKind::kWheel:
      Field(out, "win", e.window);
      Field(out, "x", e.x);
      Field(out, "y", e.y);
      Field(out, "dx", e.dx);
      Field(out, "dy", e.dy);
      Field(out, "mods", e.modifiers);
      break;
    case EventKind::kKey:
      Field(out, "win", e.window);
      Field(out, "key", e.key);
      Field(out, "mods", e.modifiers);
      Field(out, "text", Hex(e.text));
      break;
    case EventKind::kType:
      Field(out, "win", e.window);
      Field(out, "text", Hex(e.text));
      break;
    case EventKind::kInputMethod:
      Field(out, "preedit", e.preedit ? 1 : 0);
      Field(out, "text", Hex(e.text));
      break;
    case EventKind::kResize:
      Field(out, "w", e.width);
      Field(out, "h", e.height);
      break;
    case EventKind::kClipboard:
      Field(out, "selection", e.selection ? 1 : 0);
      Field(out, "clear", e.clear ? 1 : 0);
      Field(out, "markdown", e.markdownFirst ? 1 : 0);
      Field(out, "text", Hex(e.text));
      break;
    case EventKind::kWait:
      Field(out, "ms", e.ms);
      break;
    case EventKind::kService:
      Field(out, "clear", e.clear ? 1 : 0);
      break;
  }
  return out;
}

Result<Event> ParseEvent(std::string_view line) {
  // The space belongs to the match, so this cuts trailing comments only. A line that begins with
  // '#' is kept and fails below as an unknown kind.
  if (const std::size_t comment = line.find(" #"); comment != std::string_view::npos) line = line.substr(0, comment);
  std::vector<std::string_view> words;
  for (std::size_t pos = 0; pos < line.size();) {
    // find gives npos for the last word, which min turns into the end of the line. Runs of spaces
    // yield no empty words.
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    if (end > pos) words.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  if (words.empty()) return Fail("empty event line");

  Event e;
  bool known = false;
  for (const KindName& k : kKinds) {
    if (k.name == words[0]) {
      e.kind = k.kind;
      known = true;
    }
  }
  if (!known) return Fail("unknown event kind '" + std::string(words[0]) + "'");

  // The views point into `line`, which must stay alive during the call; the event itself gets
  // copies. A repeated field keeps its last value, and a name that nothing below asks for is
  // ignored.
  std::map<std::string_view, std::string_view> fields;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    if (eq == std::string_view::npos) return Fail("field without '=': '" + std::string(words[i]) + "'");
    fields[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  // A bad number does not stop the parsing. The last one found is reported at the end, unless bad
  // hex in the text returns first.
  std::string problem;
  const auto number = [&](std::string_view name, int& into) {
    const auto it = fields.find(name);
    if (it == fields.end()) return;
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), into);
    // The whole value must be a number in range: "12a" stops early, an empty value has no digits,
    // and one too large for an int sets the error code.
    if (ec != std::errc() || end != it->second.data() + it->second.size())
      problem = "bad number in " + std::string(name);
  };
  // Unlike a number, an absent flag is set to false instead of keeping its default. Any value but
  // 0 counts as true.
  const auto flag = [&](std::string_view name, bool& into) {
    int value = 0;
    number(name, value);
    into = value != 0;
  };
  if (const auto it = fields.find("win"); it != fields.end()) e.window = std::string(it->second);
  number("x", e.x);
  number("y", e.y);
  number("x2", e.x2);
  number("y2", e.y2);
  number("button", e.button);
  number("mods", e.modifiers);
  number("key", e.key);
  number("dx", e.dx);
  number("dy", e.dy);
  number("w", e.width);
  number("h", e.height);
  number("ms", e.ms);
  flag("preedit", e.preedit);
  flag("selection", e.selection);
  flag("clear", e.clear);
  flag("markdown", e.markdownFirst);
  if (const auto it = fields.find("text"); it != fields.end()) {
    Result<std::string> text = Unhex(it->second);
    if (!text) return Fail(text.error());
    e.text = std::move(*text);
  }
  if (!problem.empty()) return Fail(problem);
  return e;
}

}  // namespace corvanta::guifuzz

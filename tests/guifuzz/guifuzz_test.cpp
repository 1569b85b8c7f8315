// The two parts of the GUI fuzzer that a run's worth depends on without showing it: a logged
// event replays as it was done, and an export never leaves the run's home.
#include <gtest/gtest.h>

#include <string>

#include "confined_save_dialog.h"
#include "fuzz_event.h"

namespace corvanta::guifuzz {
namespace {

TEST(GuiFuzzEventTest, EveryKindOfEventReadsBackAsWritten) {
  // Holds what would break a log line if written raw: a line end, a " #" that would start a
  // comment, and a NUL, added by count because a literal would stop there. The bytes ff fe are not
  // valid UTF-8, so the text must survive as bytes.
  const std::string awkward =
      std::string("line\nbreak # not a comment =x ") + std::string(1, '\0') + "\xff\xfe 你好 🙂 e\u0301";
  std::vector<Event> events;
  for (EventKind kind : {EventKind::kClick, EventKind::kDoubleClick, EventKind::kDrag, EventKind::kWheel,
                         EventKind::kKey, EventKind::kType, EventKind::kInputMethod, EventKind::kResize,
                         EventKind::kClipboard, EventKind::kWait, EventKind::kService}) {
    Event e;
    // No field keeps its default, whatever the kind, so a field that is written but not read back
    // changes the second line.
    e.kind = kind;
    e.window = "QFileDialog/exportDialog";
    e.x = -4;
    e.y = 1200;
    e.x2 = 7;
    e.y2 = -300;
    e.button = 4;
    e.modifiers = 0x04000000;
    e.key = 0x01000004;
    e.dx = -120;
    e.dy = 1200;
    e.width = 1;
    e.height = 1600;
    e.ms = 1500;
    e.text = awkward;
    e.preedit = true;
    e.selection = true;
    e.clear = true;
    e.markdownFirst = true;
    events.push_back(e);
  }
  for (const Event& written : events) {
    const std::string line = FormatEvent(written);
    SCOPED_TRACE(line);
    // A replay reads one event per line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Result<Event> read = ParseEvent(line + " # a comment");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // What the kind uses comes back; what it does not use is not written.
    EXPECT_EQ(FormatEvent(*read), line);
    EXPECT_EQ(read->kind, written.kind);
  }
  // events[5] is the kType event. Its text is compared directly, since a loss in FormatEvent
  // itself would give two equal lines above.
  Result<Event> typed = ParseEvent(FormatEvent(events[5]));
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->text, awkward);
}

TEST(GuiFuzzEventTest, ABrokenLineIsRefused) {
  // In turn: no kind, an unknown kind, a word for a number, hex with half a byte left over (three
  // digits), letters that are not hex, and a field without a value.
  for (const char* line : {"", "teleport x=1", "click x=one", "type text=abc", "type text=zz", "click x"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseEvent(line).has_value());
  }
}

// Dots are resolved before the path is compared with the home, so
// "/tmp/corvanta-guifuzz-abc/../../etc/shadow" counts as /etc/shadow and goes to
// outside/etc/shadow. A shared prefix is not enough: "-abcdef" is another folder. The home itself
// also counts as outside, and surplus ".." steps of a relative path are dropped.
TEST(GuiFuzzConfinementTest, AnExportOutsideTheHomeLandsUnderItsOutsideFolder) {
  const std::string home = "/tmp/corvanta-guifuzz-abc";
  const struct {
    const char* chosen;
    std::string written;
  } cases[] = {
      {"/tmp/corvanta-guifuzz-abc/Conversation.md", home + "/Conversation.md"},
      {"/tmp/corvanta-guifuzz-abc/a/../b.json", home + "/b.json"},
      {"/etc/passwd", home + "/outside/etc/passwd"},
      {"/tmp/corvanta-guifuzz-abc/../../etc/shadow", home + "/outside/etc/shadow"},
      {"/tmp/corvanta-guifuzz-abcdef/x.md", home + "/outside/tmp/corvanta-guifuzz-abcdef/x.md"},
      {"/tmp/corvanta-guifuzz-abc", home + "/outside/tmp/corvanta-guifuzz-abc"},
      {"/", home + "/outside"},
      {"relative/../../../x.md", home + "/outside/x.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(ConfinedPath(home, c.chosen), c.written);
  }
}

}  // namespace
}  // namespace corvanta::guifuzz

// Pasting on a real X11 display (Xvfb and Qt's xcb platform), which has what the offscreen
// platform lacks: a clipboard and a primary selection that may have no owner, as after every
// log-in until something is copied, and owners in other programs that hand text over through
// the X server.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "chat/message_list_view.h"
#include "chat/paste_guarded_edit.h"
#include "support/temp_dir.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

enum class Path { kCtrlV, kShiftInsert, kContextMenu, kMiddleClick };

struct PathCase {
  const char* name;
  Path path;
};

constexpr PathCase kPaths[] = {
    {"Ctrl+V", Path::kCtrlV},
    {"Shift+Insert", Path::kShiftInsert},
    {"the context menu's Paste", Path::kContextMenu},
    {"a middle click", Path::kMiddleClick},
};

QClipboard* Clipboard() { return QGuiApplication::clipboard(); }

// Nobody owns the clipboard or the selection any more.
void EmptyClipboards() {
  Clipboard()->clear(QClipboard::Clipboard);
  Clipboard()->clear(QClipboard::Selection);
  RunPending();
}

QAction* FindAction(QMenu& menu, const char* name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == QLatin1String(name)) return action;
  }
  return nullptr;
}

// Pastes into `edit` along `path`, as the user does. For the context menu, `beforeChoosing`
// runs while the menu is up, after it has been filled.
template <class Edit>
void Paste(Edit* edit, Path path, const std::function<void()>& beforeChoosing = {}) {
  switch (path) {
    case Path::kCtrlV:
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
      break;
    case Path::kShiftInsert:
      QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
      break;
    case Path::kContextMenu: {
      std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
      QAction* paste = FindAction(*menu, "edit-paste");
      ASSERT_NE(paste, nullptr);
      ASSERT_TRUE(paste->isEnabled()) << "nothing offered to paste when the menu was filled";
      if (beforeChoosing) beforeChoosing();
      paste->trigger();
      break;
    }
    case Path::kMiddleClick:
      QTest::mouseClick(edit->viewport(), Qt::MiddleButton, Qt::NoModifier, edit->viewport()->rect().center());
      break;
  }
  RunPending();
}

// Pastes along `path` with nothing on the clipboard or in the selection. The context menu only
// offers Paste while there is something to paste, so there the program that copied goes away
// while the menu is up.
template <class Edit>
void PasteNothing(Edit* edit, Path path) {
  if (path == Path::kContextMenu) {
    Clipboard()->setText(QStringLiteral("offered, then gone"));
  } else {
    EmptyClipboards();
  }
  Paste(edit, path, EmptyClipboards);
}

// In a child process (a death test): a fresh edit of `Edit` with a draft in it, shown on the
// display, and a paste of nothing into it. Returns only if the paste did not kill the process.
template <class Edit>
void PasteNothingIntoAFresh(Path path) {
  Edit edit;
  edit.setPlainText(QStringLiteral("draft"));
  edit.show();
  if (!QTest::qWaitForWindowExposed(&edit)) std::_Exit(3);
  PasteNothing(&edit, path);
  std::_Exit(edit.toPlainText() == QStringLiteral("draft") ? 0 : 4);
}

// How a child killed by a segmentation fault ends: AddressSanitizer catches the signal, reports
// it and exits with 1.
#if defined(__SANITIZE_ADDRESS__)
const auto kDiedOfSegfault = ::testing::ExitedWithCode(1);
constexpr const char* kSegfaultReport = "AddressSanitizer: SEGV";
#else
const auto kDiedOfSegfault = ::testing::KilledBySignal(SIGSEGV);
constexpr const char* kSegfaultReport = "";
#endif

// What the guard is for. Should a Qt update make this fail because the toolkit's own edits
// survive, the toolkit has been fixed and PasteGuarded is no longer needed.
TEST(PasteOnX11Test, TheToolkitsOwnTextEditsDieOnAPasteOfNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(PasteNothingIntoAFresh<QPlainTextEdit>(c.path), kDiedOfSegfault, kSegfaultReport);
    EXPECT_EXIT(PasteNothingIntoAFresh<QTextEdit>(c.path), kDiedOfSegfault, kSegfaultReport);
  }
}

TEST(PasteOnX11Test, GuardedTextEditsInsertNothingWhenThereIsNothingToPaste) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    // In a child first: a fault must not take the rest of the test run with it.
    EXPECT_EXIT(PasteNothingIntoAFresh<chat::PasteGuarded<QPlainTextEdit>>(c.path), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PasteNothingIntoAFresh<chat::PasteGuarded<QTextEdit>>(c.path), ::testing::ExitedWithCode(0), "");
  }
}

// Another program that has copied `text`: it owns the clipboard or the selection until the
// object goes.
class OtherProgramsCopy {
 public:
  OtherProgramsCopy(const std::string& text, QClipboard::Mode mode, bool markdownFirst = false) : mode_(mode) {
    const std::string file = dir_.path() + "/copied.txt";
    WriteFileOrFail(file, text);
    QStringList args{QString::fromStdString(file),
                     mode == QClipboard::Selection ? QStringLiteral("selection") : QStringLiteral("clipboard")};
    if (markdownFirst) args << QStringLiteral("markdown-first");
    owner_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner_.start(QStringLiteral(CORVANTA_CLIPBOARD_OWNER), args);
    ready_ = owner_.waitForStarted() && RunUntil([&] { return owner_.canReadLine() || owner_.waitForReadyRead(10); }) &&
             owner_.readLine().trimmed() == "ready";
    // This program learns of the new owner from the server, through its event loop.
    ready_ = ready_ && RunUntil([&] {
               const QMimeData* data = Clipboard()->mimeData(mode_);
               return data != nullptr && data->hasText();
             });
  }
  ~OtherProgramsCopy() {
    owner_.kill();
    owner_.waitForFinished();
    RunUntil([&] {
      const QMimeData* data = Clipboard()->mimeData(mode_);
      return data == nullptr || !data->hasText();
    });
  }
  OtherProgramsCopy(const OtherProgramsCopy&) = delete;
  OtherProgramsCopy& operator=(const OtherProgramsCopy&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

 private:
  TempDir dir_;
  QClipboard::Mode mode_;
  QProcess owner_;
  bool ready_ = false;
};

// The input's text as the workspace sends it.
std::string DocumentText(const QTextDocument& document) {
  QString text = document.toRawText();
  for (QChar& c : text) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
  }
  return text.toStdString();
}

// Text in many scripts and shapes, `bytes` long or a little more, in lines of up to 100 bytes.
std::string MixedLines(std::size_t bytes) {
  const std::string pieces[] = {
      "plain ASCII words, ", "中文文本，",         "日本語のかな、", "한국어 문장 ", "العربية ", "עברית ",
      "emoji 🙂👍🏽 ", "e\u0301 combining ", "\ttab ",         "Ünïcödé "};
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string& piece = pieces[i % std::size(pieces)];
    out += piece;
    line += piece.size();
    if (line > 100) {
      out += '\n';
      line = 0;
    }
  }
  return out;
}

class WorkspacePasteTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    Build();
    EmptyClipboards();
  }
  void TearDown() override {
    EmptyClipboards();
    WorkspaceTest::TearDown();
  }

  // Sends what the input holds and returns the user message as stored.
  std::string SendAndReadStored() {
    QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
    if (!ui->currentSession) return "<no session>";
    for (const storage::Message& m : storedMessages(ui->currentSession->ID)) {
      if (m.Role == "user") return m.Content;
    }
    return "<nothing stored>";
  }
};

TEST_F(WorkspacePasteTest, NothingToPasteLeavesTheDraftAsItWas) {
  const QString draft = QString::fromUtf8("draft 草稿\nsecond line");
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    ui->inputEntry->setPlainText(draft);
    // Selected, as after Ctrl+A: a paste of nothing must not replace it with nothing either.
    ui->inputEntry->selectAll();
    PasteNothing(ui->inputEntry, c.path);
    EXPECT_EQ(ui->inputEntry->toPlainText(), draft);
  }
  EXPECT_EQ(SendAndReadStored(), "draft 草稿\nsecond line");
}

struct CopiedCase {
  const char* name;
  std::string copied;
  Path path;
  std::string sent;  // what the workspace stores for it
  bool markdownFirst = false;
};

TEST_F(WorkspacePasteTest, TextCopiedInAnotherProgramIsSentByteForByte) {
  const std::string mixed = "你好，世界 — こんにちは 🙂 مرحبا e\u0301\tend";
  const std::string large = MixedLines(1024 * 1024);
  const CopiedCase cases[] = {
      {"scripts by Ctrl+V", mixed, Path::kCtrlV, mixed},
      {"scripts by middle click", mixed, Path::kMiddleClick, mixed},
      {"1 MiB by Shift+Insert", large, Path::kShiftInsert, large},
      {"1 MiB by the context menu", large, Path::kContextMenu, large},
      // The toolkit makes a line break of each CR LF, as it does for typed text.
      {"CR LF line ends", "one\r\ntwo\r\n", Path::kCtrlV, "one\ntwo\n"},
      // Offered as Markdown first, as some programs do: still the characters, not a rendering.
      {"Markdown first", "**not bold** and `not code`\n# not a heading", Path::kCtrlV,
       "**not bold** and `not code`\n# not a heading", true},
  };
  for (const CopiedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QClipboard::Mode mode = c.path == Path::kMiddleClick ? QClipboard::Selection : QClipboard::Clipboard;
    OtherProgramsCopy copy(c.copied, mode, c.markdownFirst);
    ASSERT_TRUE(copy.ready());

    ui->createNewSession();
    ui->inputEntry->clear();
    ui->inputEntry->setFocus();
    Paste(ui->inputEntry, c.path);
    EXPECT_TRUE(DocumentText(*ui->inputEntry->document()) == c.sent) << "the input differs from what was copied";
    for (QTextBlock block = ui->inputEntry->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        EXPECT_EQ(it.fragment().charFormat().fontWeight(), QFont::Normal) << "formatted text went in";
      }
    }
    // Plain text goes in as the toolkit's own edit takes it.
    if (!c.markdownFirst) {
      QPlainTextEdit bare;
      bare.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&bare));
      Paste(&bare, c.path);
      EXPECT_TRUE(DocumentText(*bare.document()) == DocumentText(*ui->inputEntry->document()))
          << "the guarded input differs from the toolkit's own edit";
    }
    EXPECT_TRUE(SendAndReadStored() == c.sent) << "the stored message differs from what was copied";
  }
}

// The message viewer (a double-click on a message) is read-only: a paste changes nothing and,
// with nothing to paste, harms nothing.
TEST_F(WorkspacePasteTest, TheMessageViewerTakesNoPaste) {
  Send("a message to view");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  auto* list = find<chat::MessageListView>("messageList");
  // A double-click as the window system delivers one: a click, then the second press.
  const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
  auto* viewer = list->viewport()->findChild<QPlainTextEdit*>();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(viewer->isReadOnly());
  const QString shown = viewer->toPlainText();
  for (const bool offered : {false, true}) {
    for (const PathCase& c : kPaths) {
      SCOPED_TRACE(std::string(c.name) + (offered ? " with text offered" : " with nothing offered"));
      if (c.path == Path::kContextMenu) {
        Clipboard()->setText(QStringLiteral("pasted"));
        std::unique_ptr<QMenu> menu(viewer->createStandardContextMenu());
        EXPECT_EQ(FindAction(*menu, "edit-paste"), nullptr);
        continue;
      }
      if (offered) {
        Clipboard()->setText(QStringLiteral("pasted"), QClipboard::Clipboard);
        Clipboard()->setText(QStringLiteral("pasted"), QClipboard::Selection);
      } else {
        EmptyClipboards();
      }
      Paste(viewer, c.path);
      EXPECT_EQ(viewer->toPlainText(), shown);
    }
  }
  EXPECT_EQ(ui->messages[0].Content, "a message to view");
}

}  // namespace
}  // namespace corvanta::testing

// Copying and exporting a conversation: the exact bytes of each format and the context menus
// that offer both (the write itself is tested with the file helpers, tests/common).
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "chat/conversation_export.h"
#include "chat/conversation_menu.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "common/file_io.h"
#include "common/uuid.h"
#include "dialogs/message_dialog.h"
#include "support/gui_helpers.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 09:07:02.5 on 5 March 2024 at UTC+1.
ZonedTime At(int offsetSeconds = 3600, Nanoseconds fraction = milliseconds(500)) {
  // The clock reading is held in a SysTime only for the arithmetic; it is not yet an instant.
  const SysTime wall = sys_days(year(2024) / 3 / 5) + hours(9) + minutes(7) + seconds(2) + fraction;
  // Taking the offset off gives the real instant: with 3600, 09:07:02.5 on the local clock becomes
  // 08:07:02.5 UTC. A different offset therefore moves the instant and leaves the local reading at
  // 09:07:02.
  return ZonedTime{wall - seconds(offsetSeconds), offsetSeconds};
}

// The texts are chosen for what each format has to treat specially: quotes, an ampersand, tags and
// asterisks, a blank line inside a message, non-ASCII text, and lines that Markdown would take for
// a list, indented code or a heading. Both messages carry the same time.
chat::Conversation Sample() {
  return {
      "Plans \"for\" <b>today</b>",
      {{"m1", "s", "user", "He said \"hi\" & left.\nSecond line\n\n<b>not bold</b> *nor this*", At()},
       {"m2", "s", "assistant", "你好，世界！\n- not a list\n1. not ordered\n    not code\n# not a heading", At()}}};
}

TEST(ConversationFormatTest, PlainTextHasABracketedRoleLineAndABlankLineBetweenMessages) {
  // The blank line stands only between messages, so nothing follows the last one. A blank line
  // within a message is kept as it is, which means that only the bracketed role line tells where
  // the next message starts.
  EXPECT_EQ(chat::ConversationPlainText(Sample().messages),
            "[user]\nHe said \"hi\" & left.\nSecond line\n\n<b>not bold</b> *nor this*\n\n"
            "[assistant]\n你好，世界！\n- not a list\n1. not ordered\n    not code\n# not a heading");
  EXPECT_EQ(chat::ConversationPlainText({}), "");
}

// A backslash at the end of a line is Markdown's hard break, so it is expected only where another
// line of the same paragraph follows. Leading spaces are expected as &#32;, because plain ones
// would be stripped or, at the start of a block, read as indented code. Quotes and full-width
// punctuation need no escape.
TEST(ConversationFormatTest, MarkdownShowsEveryCharacterLiterallyAndKeepsLineBreaks) {
  // Rendered, this is the text as the workspace shows it: no bold, no list, no code block,
  // no heading inside a message; line breaks as <br>, blank lines as paragraphs.
  EXPECT_EQ(chat::ConversationMarkdown(Sample()),
            "# Plans \"for\" \\<b\\>today\\</b\\>\n"
            "\n"
            "## \\[user\\]\n"
            "\n"
            "He said \"hi\" \\& left.\\\n"
            "Second line\n"
            "\n"
            "\\<b\\>not bold\\</b\\> \\*nor this\\*\n"
            "\n"
            "## \\[assistant\\]\n"
            "\n"
            "你好，世界！\\\n"
            "\\- not a list\\\n"
            "1\\. not ordered\\\n"
            "&#32;&#32;&#32;&#32;not code\\\n"
            "\\# not a heading\n");
}

TEST(ConversationFormatTest, JSONHoldsRoleContentAndAnRFC3339TimestampPerMessage) {
  EXPECT_EQ(chat::ConversationJSON(Sample()),
            "{\n"
            "  \"title\": \"Plans \\\"for\\\" \\u003cb\\u003etoday\\u003c/b\\u003e\",\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"role\": \"user\",\n"
            "      \"content\": \"He said \\\"hi\\\" \\u0026 left.\\nSecond line\\n\\n\\u003cb\\u003enot "
            "bold\\u003c/b\\u003e "
            "*nor this*\",\n"
            "      \"timestamp\": \"2024-03-05T09:07:02.5+01:00\"\n"
            "    },\n"
            "    {\n"
            "      \"role\": \"assistant\",\n"
            "      \"content\": \"你好，世界！\\n- not a list\\n1. not ordered\\n    not code\\n# not a heading\",\n"
            "      \"timestamp\": \"2024-03-05T09:07:02.5+01:00\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // With no messages the array is still written, as [] on one line, so a reader finds the key in
  // every export.
  EXPECT_EQ(chat::ConversationJSON({"Empty", {}}), "{\n  \"title\": \"Empty\",\n  \"messages\": []\n}\n");
}

TEST(ConversationFormatTest, RFC3339TimestampsKeepTheirOffset) {
  // The fraction has as many digits as it needs: 500 ms gives .5, one nanosecond gives nine
  // digits, and zero gives no point at all. A zero offset is written as Z. In the last case 561 s
  // is 9 min 21 s, and 09:07:02 less that is 08:57:41.
  const struct {
    ZonedTime time;
    const char* text;
  } cases[] = {
      {At(3600, milliseconds(500)), "2024-03-05T09:07:02.5+01:00"},
      {At(0, Nanoseconds(0)), "2024-03-05T09:07:02Z"},
      {At(-(5 * 3600 + 30 * 60), microseconds(123456)), "2024-03-05T09:07:02.123456-05:30"},
      {At(3600, Nanoseconds(1)), "2024-03-05T09:07:02.000000001+01:00"},
      // An offset with seconds (old local mean times) cannot be written: the same instant in UTC.
      {At(561, Nanoseconds(0)), "2024-03-05T08:57:41Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::FormatRFC3339(c.time), c.text);
}

// The context menus in the workspace, with the save dialog answered by the test.
class ConversationMenuTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The suggested name is recorded on every call, but `chosen` runs only when the test has set
    // `answer`; without one, the export goes no further, as when a user cancels.
    chat::SetSaveDialog([this](QWidget*, const QString& suggested, std::function<void(chat::SaveTarget)> chosen) {
      suggestedNames.push_back(suggested.toStdString());
      if (answer) chosen(*answer);
    });
  }
  void TearDown() override {
    // The lambda holds `this` and was handed to a function outside the fixture, so it has to be
    // replaced before the fixture is destroyed.
    chat::SetSaveDialog({});
    WorkspaceTest::TearDown();
  }

  // Writes straight to the store, so it can be used before Build(). Roles alternate from "user",
  // and the messages follow the session's own time at one-second steps: two contents stored for
  // one hour ago are stamped 59:59 and 59:58 before now.
  std::string StoreSession(const std::string& title, const std::vector<std::string>& contents, int hoursAgo) {
    ZonedTime t = NowLocal();
    t.instant -= hours(hoursAgo);
    storage::Session s{NewUUIDv4(), "chat", title, t, t, {}, storage::Metadata{}};
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(store->CreateSession(s).has_value());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      t.instant += seconds(1);
      EXPECT_TRUE(store->SaveMessage({NewUUIDv4(), s.ID, i % 2 ? "assistant" : "user", contents[i], t}).has_value());
    }
    return s.ID;
  }

  // Opens `view`'s context menu at `row` (by mouse) or at the current row (from the keyboard).
  QMenu* OpenMenu(QAbstractItemView* view, int row, bool keyboard = false) {
    // Menus from earlier calls are deleted first, or findChild below could return one of them. A
    // pointer from a previous OpenMenu on the same view is invalid from here on.
    for (QMenu* old : view->findChildren<QMenu*>()) delete old;
    // visualRect is in viewport coordinates, so a row must be scrolled into view for its centre to
    // be hit.
    const QPoint at = row >= 0 ? view->visualRect(view->model()->index(row, 0)).center() : QPoint(5, 5);
    QContextMenuEvent event(keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at,
                            view->viewport()->mapToGlobal(at));
    // A mouse event goes to the viewport, which is the widget under the pointer, and a keyboard
    // event to the view itself, which holds the focus. sendEvent delivers at once, so a menu
    // opened by the handler can be looked up on the next line.
    QApplication::sendEvent(keyboard ? static_cast<QWidget*>(view) : view->viewport(), &event);
    return view->findChild<QMenu*>();
  }

  // Compares the whole text, ellipsis included. A missing action is recorded as a failure of the
  // test and gives null.
  static QAction* Action(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == QString::fromUtf8(text)) return a;
    }
    ADD_FAILURE() << "no action " << text;
    return nullptr;
  }

  static dialogs::MessageDialog* ErrorDialog() {
    // The cast gives null for a dialog of another type as well, so a null check covers that case
    // too.
    return qobject_cast<dialogs::MessageDialog*>(VisibleDialog(QStringLiteral("conversationErrorDialog")));
  }

  chat::Conversation Stored(const std::string& id) {
    // Expected exports are built from what the store holds, so titles, texts and timestamps are
    // compared as they were saved. A failed read is reported and gives an empty conversation.
    auto s = store->GetSession(id);
    EXPECT_TRUE(s.has_value());
    return s ? chat::Conversation{s->Title, s->Messages} : chat::Conversation{};
  }

  // Must be set before the export action is triggered; it stays in force for later exports in the
  // same test.
  std::optional<chat::SaveTarget> answer;
  // One entry for each save dialog asked for, in order, so back() belongs to the latest export.
  std::vector<std::string> suggestedNames;
};

TEST_F(ConversationMenuTest, TheMessageListMenuKeepsCopyAndCopiesOrExportsTheOpenConversation) {
  // The colon and the quotes in the title are there for the suggested file name checked at the
  // end.
  const std::string open = StoreSession("Open: \"one\"", {"Hi <b>there</b>", "你好\nline two"}, 1);
  Build();
  // No conversation yet: nothing to copy or export.
  QMenu* menu = OpenMenu(ui->messageList, -1);
  ASSERT_NE(menu, nullptr);
  // Copy, a separator, the two conversation actions, a separator and the search.
  ASSERT_EQ(menu->actions().size(), 6);
  EXPECT_FALSE(Action(menu, "Copy")->isEnabled());
  EXPECT_FALSE(Action(menu, "Copy conversation")->isEnabled());
  EXPECT_FALSE(Action(menu, "Export conversation…")->isEnabled());
  EXPECT_TRUE(Action(menu, "Search conversations…")->isEnabled()) << "there is always something to search";

  ui->loadSession(open);
  menu = OpenMenu(ui->messageList, 1);
  ASSERT_NE(menu, nullptr);
  // Opening the menu by mouse also makes the row under the pointer current, and "Copy" then takes
  // that row's text.
  EXPECT_EQ(ui->messageList->currentIndex().row(), 1);
  Action(menu, "Copy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("你好\nline two"));

  menu = OpenMenu(ui->messageList, 0);
  Action(menu, "Copy conversation")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QString::fromUtf8("[user]\nHi <b>there</b>\n\n[assistant]\n你好\nline two"));

  for (const auto format : {chat::ExportFormat::kMarkdown, chat::ExportFormat::kJSON}) {
    const std::string path = home.path() + (format == chat::ExportFormat::kJSON ? "/out.json" : "/out.md");
    answer = chat::SaveTarget{QString::fromStdString(path), format};
    Action(OpenMenu(ui->messageList, 0), "Export conversation…")->trigger();
    // A file that cannot be read compares as "<missing>", so it fails as an ordinary mismatch
    // showing the expected text.
    EXPECT_EQ(ReadFile(path).value_or("<missing>"), chat::ExportConversation(Stored(open), format));
  }
  // The colon becomes a hyphen while the quotes stay, and the suggestion carries no file
  // extension.
  EXPECT_EQ(suggestedNames.back(), "Open- \"one\"");
  EXPECT_EQ(ErrorDialog(), nullptr);
}

TEST_F(ConversationMenuTest, ASessionRowThatIsNotOpenIsReadFromTheStore) {
  const std::string first = StoreSession("First", {"only in the first"}, 1);
  StoreSession("Second", {"question two", "answer two"}, 2);
  Build();
  auto* list = find<QListView>("sessionList");
  // Rows are looked up by title, so the test does not depend on how the list is sorted. An absent
  // title gives -1.
  const auto rowOf = [&](const char* title) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      if (list->model()->index(row, 0).data().toString() == QLatin1String(title)) return row;
    }
    return -1;
  };
  // "First" is open from here on, so text from "Second" can reach the clipboard only through the
  // row clicked.
  ui->loadSession(first);

  // A right click on a row does not open its session; the menu acts on that row.
  const QPoint second = list->visualRect(list->model()->index(rowOf("Second"), 0)).center();
  // QTest::mouseClick sends a press and a release but no context menu event, so the click is
  // checked here by itself and the menu is requested separately below.
  QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, second);
  EXPECT_EQ(ui->currentSession->ID, first);
  QMenu* menu = OpenMenu(list, rowOf("Second"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ui->currentSession->ID, first) << "a menu does not open the session";
  Action(menu, "Copy conversation")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "[user]\nquestion two\n\n[assistant]\nanswer two");

  // From the keyboard the menu acts on the current row.
  list->setCurrentIndex(list->model()->index(rowOf("First"), 0));
  const std::string path = home.path() + "/first.md";
  answer = chat::SaveTarget{QString::fromStdString(path), chat::ExportFormat::kMarkdown};
  // With row -1 the event's position is (5, 5) and names no row on purpose: the menu has to go by
  // the current index set above.
  Action(OpenMenu(list, -1, true), "Export conversation…")->trigger();
  EXPECT_EQ(ReadFile(path).value_or("<missing>"), chat::ConversationMarkdown(Stored(first)));
  EXPECT_EQ(suggestedNames.back(), "First");

  // A click beside the rows offers the search only.
  for (QMenu* old : list->findChildren<QMenu*>()) delete old;
  // Five pixels above the bottom edge lies below the two rows, so there is no index under the
  // pointer.
  const QPoint beside(5, list->viewport()->height() - 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, beside, list->viewport()->mapToGlobal(beside));
  QApplication::sendEvent(list->viewport(), &event);
  auto* besideMenu = list->findChild<QMenu*>();
  ASSERT_NE(besideMenu, nullptr);
  ASSERT_EQ(besideMenu->actions().size(), 1);
  EXPECT_EQ(besideMenu->actions().first()->text(), QStringLiteral("Search conversations…"));
}

// The marks under the rows ("request failed", "waiting for a reply") are the workspace's own:
// copies and exports hold the messages' texts alone.
TEST_F(ConversationMenuTest, MarksAreNeitherCopiedNorExported) {
  // The replies are used in order: the first request fails at once with a 500, and the second is
  // held open, so one row is marked as failed and another as waiting.
  server.Script({.status = 500, .body = "boom", .hold = false});
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("first");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  Send("second");
  const QAbstractItemModel* model = ui->messageList->model();
  // These are ASSERTs because the marks have to be present; without them, finding no mark in the
  // copies and files would prove nothing.
  ASSERT_EQ(model->index(1, 0).data(chat::MessageListModel::kMarkRole).toString(), QStringLiteral("request failed"));
  ASSERT_EQ(model->index(2, 0).data(chat::MessageListModel::kMarkRole).toString(),
            QStringLiteral("waiting for a reply"));
  // The error text is the message's own content and belongs in copies and exports; only the mark
  // beside it must stay out.
  const std::string error = ui->messages[1].Content;

  Action(OpenMenu(ui->messageList, 1), "Copy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), error);
  Action(OpenMenu(ui->messageList, 2), "Copy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("second"));
  Action(OpenMenu(ui->messageList, 0), "Copy conversation")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "[user]\nfirst\n\n[assistant]\n" + error + "\n\n[user]\nsecond");

  const chat::Conversation shown{ui->currentSession->Title, ui->messages};
  for (const auto format : {chat::ExportFormat::kMarkdown, chat::ExportFormat::kJSON}) {
    const std::string path = home.path() + (format == chat::ExportFormat::kJSON ? "/out.json" : "/out.md");
    answer = chat::SaveTarget{QString::fromStdString(path), format};
    Action(OpenMenu(ui->messageList, 0), "Export conversation…")->trigger();
    const std::string written = ReadFile(path).value_or("<missing>");
    EXPECT_EQ(written, chat::ExportConversation(shown, format));
    EXPECT_EQ(written.find("request failed"), std::string::npos) << written;
    EXPECT_EQ(written.find("waiting for a reply"), std::string::npos) << written;
  }
  // The second reply is held until here, so row 2 keeps its waiting mark through every copy and
  // export above.
  server.Release();
}

TEST_F(ConversationMenuTest, AFailedExportShowsAnErrorAndLeavesNoFile) {
  const std::string open = StoreSession("Doomed", {"text"}, 1);
  Build();
  ui->loadSession(open);
  // A regular file stands where the export path needs a folder, so creating anything below it
  // fails whatever the user's permissions are.
  ASSERT_TRUE(WriteFileInPlace(home.path() + "/plain", "a file").has_value());
  const std::string path = home.path() + "/plain/out.md";
  answer = chat::SaveTarget{QString::fromStdString(path), chat::ExportFormat::kMarkdown};
  const auto before = fs::directory_iterator(home.path());
  std::vector<std::string> entriesBefore;
  for (const auto& e : before) entriesBefore.push_back(e.path().filename().string());

  Action(OpenMenu(ui->messageList, 0), "Export conversation…")->trigger();
  dialogs::MessageDialog* box = ErrorDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind(), dialogs::MessageDialog::Kind::Error);
  EXPECT_TRUE(box->isModal()) << "window-modal over the workspace";
  // Both labels must be plain text, since a title or path containing tags would otherwise be
  // rendered as markup.
  for (const char* name : {"dialogTitle", "dialogMessage"}) {
    EXPECT_EQ(FindChild<QLabel>(box, name)->textFormat(), Qt::PlainText) << name;
  }
  EXPECT_EQ(box->windowTitle(), "Export Failed");
  EXPECT_TRUE(box->text().startsWith("The conversation could not be exported.")) << box->text().toStdString();
  EXPECT_TRUE(box->text().contains(QString::fromStdString(home.path() + "/plain"))) << box->text().toStdString();
  std::vector<std::string> entriesAfter;
  for (const auto& e : fs::directory_iterator(home.path())) entriesAfter.push_back(e.path().filename().string());
  // directory_iterator gives entries in no particular order, so both lists are sorted first.
  // Comparing whole listings also catches a temporary file left behind, not just the target.
  std::sort(entriesBefore.begin(), entriesBefore.end());
  std::sort(entriesAfter.begin(), entriesAfter.end());
  EXPECT_EQ(entriesAfter, entriesBefore);
  box->close();
}

// A name pasted into the save dialog can be any length. The export fails as for any path longer
// than the system allows, and its error dialog says so without laying out the whole name: the
// start of the message, what failed and why, with the middle of the name left out.
TEST_F(ConversationMenuTest, AnExportToAPathLongerThanAnyShowsAnErrorOfReadableLength) {
  const std::string open = StoreSession("Long", {"text"}, 1);
  Build();
  ui->loadSession(open);
  // 300,000 characters in one name is far beyond what file systems accept, so the failure is
  // ENAMETOOLONG.
  const std::string folder = home.path() + "/" + std::string(300'000, 'd');
  answer = chat::SaveTarget{QString::fromStdString(folder + "/out.md"), chat::ExportFormat::kMarkdown};

  Action(OpenMenu(ui->messageList, 0), "Export conversation…")->trigger();
  QDialog* box = VisibleDialog(QStringLiteral("conversationErrorDialog"));
  ASSERT_NE(box, nullptr);
  const QString text = DialogText(box);
  // The extra 3 is the cut mark, a space, an ellipsis and a space, put where the middle was left
  // out; at most 5000 characters of the message itself remain.
  EXPECT_LE(text.size(), 5000 + 3);
  EXPECT_TRUE(text.startsWith("The conversation could not be exported.\n\ncreate temporary file in " +
                              QString::fromStdString(home.path() + "/ddd")))
      << text.left(200).toStdString();
  // The name just before the reason ends in "ddd" and not in "out.md", because the step that fails
  // is creating the temporary file in the folder. strerror's text is in the locale's encoding,
  // hence fromLocal8Bit.
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("ddd: ") + QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))))
      << text.right(200).toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8(" … ")));
  box->close();
}

}  // namespace
}  // namespace corvanta::testing

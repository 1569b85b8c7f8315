// The Ctrl+F bar in the real workspace: what it counts and marks, moving through the matches
// from the keyboard, its life across sends, replies and session changes, and what a screen
// reader is told; and the slice-by-slice finder underneath it.
#include <QAccessible>
#include <QLayout>
#include <QScrollBar>
#include <QToolButton>

#include "accessibility_recorder.h"
#include "chat/find_matches.h"
#include "chat/reply_announcer.h"
#include "search_ui_fixture.h"

namespace corvanta::testing {
namespace {

using chat::FindBar;
using chat::FindMatch;
using chat::FindMatches;

std::vector<storage::Message> Messages(const std::vector<std::string>& contents) {
  std::vector<storage::Message> out;
  for (const std::string& c : contents) out.push_back({"id", "s", "user", c, {}});
  return out;
}

// (row, begin, end) of each match.
using Found = std::vector<std::tuple<int, std::size_t, std::size_t>>;
Found FoundIn(const FindMatches& m) {
  Found out;
  for (const FindMatch& f : m.matches()) out.emplace_back(f.row, f.range.begin, f.range.end);
  return out;
}

struct FinderCase {
  const char* name;
  std::vector<std::string> contents;
  const char* typed;
  Found found;
};

class FinderTest : public ::testing::TestWithParam<FinderCase> {};

TEST_P(FinderTest, FindsEveryOccurrenceAsOneLiteralStringIgnoringCase) {
  const FinderCase& c = GetParam();
  const auto messages = Messages(c.contents);
  FindMatches finder;
  finder.Start(c.typed);
  EXPECT_TRUE(finder.Continue(messages, FindMatches::Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(FoundIn(finder), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinderTest,
    ::testing::Values(FinderCase{"AsciiCase", {"Hello hello", "HELLO"}, "hello", {{0, 0, 5}, {0, 6, 11}, {1, 0, 5}}},
                      FinderCase{"WordsAreOneString", {"find me", "me find", "find  me"}, "find me", {{0, 0, 7}}},
                      FinderCase{"BlanksAreText", {"a b", "ab"}, " ", {{0, 1, 2}}},
                      FinderCase{"NonOverlapping", {"aaaa"}, "aa", {{0, 0, 2}, {0, 2, 4}}},
                      FinderCase{"GreekSigmas", {"ΣΊΣΥΦΟΣ", "σίσυφος"}, "σίσυφοσ", {{0, 0, 14}, {1, 0, 14}}},
                      FinderCase{"OneCJKCharacter", {"你好，你"}, "你", {{0, 0, 3}, {0, 9, 12}}},
                      FinderCase{"Emoji", {"x 👍🏽 y"}, "👍🏽", {{0, 2, 10}}},
                      FinderCase{"MarkupIsText", {"<b>bold</b>"}, "<B>", {{0, 0, 3}}},
                      FinderCase{"Nothing", {"abc"}, "", {}}),
    [](const ::testing::TestParamInfo<FinderCase>& c) { return std::string(c.param.name); });

TEST(FinderSlices, GoesOnWhereItStoppedAndTakesInAppendedRows) {
  std::vector<std::string> contents(10, "x needle y");
  auto messages = Messages(contents);
  FindMatches finder;
  finder.Start("needle");
  // A deadline already past: one row per call.
  EXPECT_FALSE(finder.Continue(messages, FindMatches::Clock::now()));
  EXPECT_EQ(finder.rowsSearched(), 1u);
  while (!finder.Continue(messages, FindMatches::Clock::now())) {
  }
  EXPECT_EQ(finder.matches().size(), 10u);
  messages.push_back({"id", "s", "user", "needle needle", {}});
  EXPECT_FALSE(finder.Done(messages));
  EXPECT_TRUE(finder.Continue(messages, FindMatches::Clock::now()));
  EXPECT_EQ(finder.InRow(10).size(), 2u);
  EXPECT_EQ(finder.InRow(3).size(), 1u);
  EXPECT_EQ(finder.InRow(11).size(), 0u);
  EXPECT_EQ(finder.FirstAtOrAfter(10, 1), std::optional<std::size_t>(11));
  EXPECT_EQ(finder.FirstAtOrAfter(10, 8), std::nullopt);
  finder.Restart();
  EXPECT_TRUE(finder.matches().empty());
  EXPECT_TRUE(finder.Active());
}

class FindBarTest : public SearchUITest {
 protected:
  // A conversation of `count` messages, "marker" in the rows given, opened and shown at its end.
  std::string OpenConversation(int count, const std::vector<int>& markers) {
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) contents.push_back("row " + std::to_string(i) + " " + std::string(200, 'x'));
    for (int row : markers) contents[static_cast<std::size_t>(row)] = "a Marker in row " + std::to_string(row);
    const std::string id = StoreSession("Markers", contents);
    BuildWithSearch();
    ui->loadSession(id);
    ui->messageList->scrollToBottom();
    RunPending();
    return id;
  }

  int CurrentMatchRow(const FindBar* bar) const {
    return bar->current() ? bar->matches().matches()[*bar->current()].row : -1;
  }
};

TEST_F(FindBarTest, TheCurrentMatchStartsInViewAndTheKeysMoveThroughEveryMatchWrappingAround) {
  OpenConversation(60, {5, 30, 58});
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  TypeFind(bar, "MARKER");
  EXPECT_EQ(bar->matches().matches().size(), 3u);
  // The view shows the end: the first match at or after its top is the last one.
  EXPECT_EQ(CurrentMatchRow(bar), 58);
  EXPECT_EQ(bar->countLabel()->text(), "3 of 3");
  chat::MessageListView* view = ui->messageList;
  EXPECT_EQ(view->currentIndex().row(), 58);
  EXPECT_TRUE(bar->field()->hasFocus());

  struct Step {
    QWidget* to;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;
    const char* count;
  };
  const Step steps[] = {
      {bar->field(), Qt::Key_Return, Qt::NoModifier, 5, "1 of 3"},  // wraps to the first
      {bar->field(), Qt::Key_Enter, Qt::NoModifier, 30, "2 of 3"},
      {bar->field(), Qt::Key_Return, Qt::ShiftModifier, 5, "1 of 3"},
      {bar->field(), Qt::Key_Return, Qt::ShiftModifier, 58, "3 of 3"},  // wraps to the last
      {bar->field(), Qt::Key_F3, Qt::NoModifier, 5, "1 of 3"},
      {ui->inputEntry, Qt::Key_F3, Qt::NoModifier, 30, "2 of 3"},  // F3 with the bar open, not focused
      {ui->inputEntry, Qt::Key_F3, Qt::ShiftModifier, 5, "1 of 3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count);
    s.to->setFocus();
    QTest::keyClick(s.to, s.key, s.modifiers);
    EXPECT_EQ(CurrentMatchRow(bar), s.row);
    EXPECT_EQ(bar->countLabel()->text(), s.count);
    EXPECT_EQ(view->currentIndex().row(), s.row);
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty()) << "no selection colour over the marks";
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex()))) << "in view";
    EXPECT_TRUE(s.to->hasFocus()) << "the focus stays where it was";
  }
  // The buttons do the same.
  bar->findChild<QToolButton*>(QStringLiteral("findNext"))->click();
  EXPECT_EQ(bar->countLabel()->text(), "2 of 3");
  bar->findChild<QToolButton*>(QStringLiteral("findPrevious"))->click();
  EXPECT_EQ(bar->countLabel()->text(), "1 of 3");

  // Typing on keeps the search where it is; a text with no match says so.
  bar->field()->setFocus();
  TypeFind(bar, "marker in row 3");
  EXPECT_EQ(CurrentMatchRow(bar), 30);
  EXPECT_EQ(bar->countLabel()->text(), "1 of 1");
  TypeFind(bar, "absent");
  EXPECT_EQ(bar->countLabel()->text(), "No matches");
  EXPECT_FALSE(bar->current().has_value());
}

TEST_F(FindBarTest, EveryMatchInViewIsMarkedThroughScrollingAndResizing) {
  std::vector<int> everyRow;
  for (int row = 0; row < 80; ++row) everyRow.push_back(row);
  OpenConversation(80, everyRow);
  ASSERT_EQ(CountMarks().any, 0) << "nothing is marked before a find";
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  TypeFind(bar, "marker");
  RunPending();
  const MarkPixels shown = CountMarks();
  EXPECT_GT(shown.any, 0);
  EXPECT_GT(shown.current, 0) << "the current match stands out";

  // Narrower: the rows wrap anew, the marks follow them.
  window->resize(700, 600);
  ASSERT_TRUE(RunUntil([&] { return CountMarks().any > 0; }));
  // Scrolled up, other rows come into view with their marks.
  QScrollBar* scroll = ui->messageList->verticalScrollBar();
  const int before = scroll->value();
  scroll->setValue(before - scroll->pageStep());
  RunPending();
  EXPECT_LT(scroll->value(), before);
  EXPECT_GT(CountMarks().any, 0);

  QTest::keyClick(bar->field(), Qt::Key_Escape);
  RunPending();
  EXPECT_EQ(CountMarks().any, 0) << "closing the bar clears the marks";
}

TEST_F(FindBarTest, JumpingToAMatchDeepInAHugeMessageLaysOutOnlyWhatComesIntoView) {
  // One message of 40,000 paragraphs (over 4 MiB), the text sought near its end.
  std::string huge;
  const int paragraphs = 40'000;
  for (int p = 0; p < paragraphs; ++p) {
    huge += p == 39'000 ? "here is the needle" : "paragraph " + std::to_string(p) + " " + std::string(90, 'w');
    huge += '\n';
  }
  const std::string id = StoreSession("Huge", {"question", huge});
  BuildWithSearch();
  ui->loadSession(id);
  RunPending();
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  const std::uint64_t layoutsBefore = ui->messageList->layoutCount();
  TypeFind(bar, "NEEDLE");
  RunPending();
  ASSERT_EQ(bar->countLabel()->text(), "1 of 1");
  // What was laid out is a screenful or so, not the message.
  EXPECT_LT(ui->messageList->layoutCount() - layoutsBefore, 200u);
  const chat::TextPoint top = ui->messageList->geometry().TextAtTop();
  EXPECT_EQ(top.row, 1);
  EXPECT_NEAR(top.paragraph, 39'000, 60) << "the match's paragraph is in view";
  EXPECT_GT(CountMarks().current, 0) << "and marked";
}

class FindBarFocusTest : public FindBarTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FindBarFocusTest, EscClosesTheBarClearsItsMarksAndGivesTheFocusBack) {
  OpenConversation(10, {2});
  QWidget* before = std::string(GetParam()) == "input"         ? static_cast<QWidget*>(ui->inputEntry)
                    : std::string(GetParam()) == "messageList" ? static_cast<QWidget*>(ui->messageList)
                                                               : find<QListView>("sessionList");
  before->setFocus(Qt::TabFocusReason);
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  // It floats over the message list's top edge, outside any layout.
  const QRect viewport(ui->messageList->viewport()->mapTo(bar->parentWidget(), QPoint(0, 0)),
                       ui->messageList->viewport()->size());
  EXPECT_TRUE(viewport.contains(bar->geometry())) << "over the viewport";
  EXPECT_LT(bar->geometry().top() - viewport.top(), 20);
  EXPECT_EQ(bar->parentWidget()->layout()->indexOf(bar), -1);
  TypeFind(bar, "marker");
  EXPECT_EQ(bar->matches().matches().size(), 1u);

  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(bar->isOpen());
  EXPECT_TRUE(bar->matches().matches().empty()) << "no marks left";
  EXPECT_TRUE(before->hasFocus()) << GetParam();

  // Ctrl+F again: the last text, selected, found again at once.
  bar = PressCtrlF();
  EXPECT_EQ(bar->field()->selectedText(), "marker");
  EXPECT_EQ(bar->matches().matches().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(From, FindBarFocusTest, ::testing::Values("input", "messageList", "sessionList"));

TEST_F(FindBarTest, NewMessagesAreCountedAndAnotherConversationClosesTheBar) {
  BuildWithSearch();
  Send("echo this");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  TypeFind(bar, "echo");
  EXPECT_EQ(bar->matches().matches().size(), 3u);  // "echo this" and "echo: echo this"
  const std::size_t current = *bar->current();

  // A send from the input, and its reply, while the bar is open.
  ui->inputEntry->setFocus();
  Send("and echo again");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4 && !bar->isCounting(); }));
  EXPECT_EQ(bar->matches().matches().size(), 6u);
  EXPECT_EQ(bar->current(), current) << "the current match stays";
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("%1 of 6").arg(current + 1));

  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  EXPECT_FALSE(bar->isOpen());
  EXPECT_TRUE(ui->inputEntry->hasFocus());
}

TEST_F(FindBarTest, ALongConversationIsSearchedInSlicesWithoutHoldingUpTyping) {
  const int count = 100'000;
  const std::string id = StoreManyMessages(
      "Long", count, [](int i) { return i % 1000 == 0 ? "needle " + std::to_string(i) : "hay " + std::to_string(i); });
  BuildWithSearch();
  ui->loadSession(id);
  ASSERT_EQ(ui->messages.size(), static_cast<std::size_t>(count));
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  TypeText(bar->field(), QStringLiteral("needle"));
  // The keystroke came back before every row was searched: the rest follows turn by turn.
  EXPECT_TRUE(bar->isCounting());
  EXPECT_LT(bar->matches().rowsSearched(), static_cast<std::size_t>(count));
  ASSERT_TRUE(RunUntil([&] { return !bar->isCounting(); }));
  EXPECT_EQ(bar->matches().matches().size(), 100u);
  EXPECT_EQ(bar->countLabel()->text(), "1 of 100") << "the view shows the top";
}

TEST_F(FindBarTest, AScreenReaderHearsTheNamesTheCountAndTheCurrentMatchRow) {
  AccessibilityRecorder recorder;
  OpenConversation(40, {3, 35});
  ui->messageList->scrollToTop();
  RunPending();
  FindBar* bar = PressCtrlF();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->field()->accessibleName(), "Find in conversation");
  for (const char* name : {"findPrevious", "findNext", "findClose"}) {
    EXPECT_FALSE(bar->findChild<QToolButton*>(QString::fromLatin1(name))->accessibleName().isEmpty()) << name;
  }
  auto* announcer = bar->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  recorder.clear();
  TypeFind(bar, "marker");
  // Said with where the match is; the label holds the count alone.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(announcer)->text(QAccessible::Name),
            "1 of 2, [assistant] a Marker in row 3");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(bar->countLabel())->text(QAccessible::Name), "1 of 2");
  EXPECT_FALSE(recorder.of(QAccessible::ActiveDescendantChanged, ui->messageList, 3).empty());

  recorder.clear();
  QTest::keyClick(bar->field(), Qt::Key_Return);
  // The current match's row is the list's active descendant; the focus stays in the field.
  EXPECT_FALSE(recorder.of(QAccessible::ActiveDescendantChanged, ui->messageList, 35).empty());
  EXPECT_FALSE(recorder.of(QAccessible::ObjectShow, announcer).empty());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(announcer)->text(QAccessible::Name),
            "2 of 2, [assistant] a Marker in row 35");
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ui->messageList);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->child(35)->state().active);
  EXPECT_FALSE(list->child(3)->state().active);
  EXPECT_TRUE(bar->field()->hasFocus());
  EXPECT_TRUE(recorder.of(QAccessible::Focus, ui->messageList).empty()) << "the focus did not move";
  // The bar is in the accessible tree beside the list, not lost inside it.
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(bar->field());
  ASSERT_NE(field, nullptr);
  QAccessibleInterface* barInterface = field->parent();
  ASSERT_NE(barInterface, nullptr);
  EXPECT_GE(barInterface->indexOfChild(field), 0);
  ASSERT_NE(barInterface->parent(), nullptr);
  EXPECT_GE(barInterface->parent()->indexOfChild(barInterface), 0);
}

}  // namespace
}  // namespace corvanta::testing

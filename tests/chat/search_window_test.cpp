// The Ctrl+K window in the real workspace: what it lists and finds, the keyboard flow in and out
// of it, opening a result, keeping up with replies, and what a screen reader is told.
#include <QAccessible>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <filesystem>

#include "accessibility_recorder.h"
#include "chat/reply_announcer.h"
#include "search/index_file.h"
#include "search_ui_fixture.h"

namespace corvanta::testing {
namespace {

using chat::SearchWindow;

class SearchWindowTest : public SearchUITest {
 protected:
  QListView* SessionList() const { return find<QListView>("sessionList"); }
  std::string CacheFolder() const { return home.path() + "/.cache/Corvanta"; }
};

TEST_F(SearchWindowTest, NothingOfSearchRunsBeforeTheWorkspaceIsFirstPainted) {
  StoreSession("Stored", {"a message to index"});
  window = std::make_unique<QMainWindow>();
  ui = chat::NewChatUI(config, *store, "1.0.1");
  QWidget* root = ui->BuildUI(window.get());
  window->setCentralWidget(root);
  window->resize(1000, 700);
  RunPending();
  EXPECT_EQ(ui->searchEngine(), nullptr);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(CacheFolder())));

  // The engine comes on the turn after the first paint, not with the show.
  struct PaintSeen : QObject {
    bool painted = false;
    bool engineBeforePaint = false;
    chat::ChatUI* ui = nullptr;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && !painted) {
        painted = true;
        engineBeforePaint = ui->searchEngine() != nullptr;
      }
      return false;
    }
  } seen;
  seen.ui = ui.get();
  root->installEventFilter(&seen);
  window->show();
  EXPECT_EQ(ui->searchEngine(), nullptr) << "showing is not painting";
  ASSERT_TRUE(RunUntil([&] { return ui->searchEngine() != nullptr; }));
  root->removeEventFilter(&seen);
  EXPECT_TRUE(seen.painted);
  EXPECT_FALSE(seen.engineBeforePaint);
  WaitForIndex();
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(CacheFolder())));
  EXPECT_EQ(ui->searchEngine()->Progress().indexed, 1);
}

TEST_F(SearchWindowTest, TheEmptyQueryListsEveryStoredSessionNewestFirstWithItsFirstUserMessage) {
  // More than the sidebar's 50, in an order the titles tell.
  for (int i = 0; i < 55; ++i) {
    StoreSession("Session " + std::to_string(i), {"question number " + std::to_string(i), "answer"}, i);
  }
  BuildWithSearch();
  // One made during this run, which the sidebar never shows: newest of all.
  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  const std::string fresh = ui->currentSession->ID;

  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->countLabel()->text(), "56 conversations");
  const auto& rows = w->model()->rows();
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(rows[0].sessionID, fresh);
  EXPECT_TRUE(rows[0].line.isEmpty()) << "no user message yet";
  EXPECT_EQ(rows[1].title, "Session 54");
  EXPECT_EQ(rows[1].line, "question number 54");
  EXPECT_EQ(rows[1].detail, "Updated " + chat::ResultDate(storedSessions()[1].UpdatedAt));
  EXPECT_EQ(w->results()->currentIndex().row(), 0);

  // Scrolling to the end fetches the rest, page by page: all of them are reachable.
  ASSERT_TRUE(RunUntil([&] {
    w->results()->scrollToBottom();
    return w->model()->rows().size() == 56;
  }));
  EXPECT_EQ(w->model()->rows().back().title, "Session 0");
  EXPECT_FALSE(w->model()->canFetchMore({}));
}

TEST_F(SearchWindowTest, AQueryListsTheMatchingMessagesNewestFirstWithTheMatchMarkedInPlainText) {
  StoreSession("Old", {"an <b>Apple</b> a day", "no fruit here"}, 1);
  StoreSession("New", {"apples and pears", "APPLE pie", "nothing"}, 2);
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "apple");
  ASSERT_EQ(w->model()->rows().size(), 3u);
  EXPECT_EQ(w->countLabel()->text(), "3 results");
  const auto& rows = w->model()->rows();
  EXPECT_EQ(ResultIDs(w), (std::vector<std::string>{ids_[3], ids_[2], ids_[0]}));
  EXPECT_EQ(rows[0].title, "New");
  EXPECT_TRUE(rows[0].detail.endsWith(QStringLiteral(" · assistant"))) << rows[0].detail.toStdString();
  EXPECT_EQ(rows[0].line, "APPLE pie");
  EXPECT_EQ(rows[0].line.mid(rows[0].matchStart, rows[0].matchLength), "APPLE");
  // Markup in a message is text: shown as typed, the mark over its characters.
  EXPECT_EQ(rows[2].line, "an <b>Apple</b> a day");
  EXPECT_EQ(rows[2].line.mid(rows[2].matchStart, rows[2].matchLength), "Apple");
  EXPECT_EQ(w->model()->index(2, 0).data(Qt::AccessibleTextRole).toString().toStdString(),
            "Old, " + rows[2].detail.toStdString() + ": an <b>Apple</b> a day");

  // Every word must appear in the same message; nothing matches once none holds them all.
  TypeQuery(w, "apple pie");
  EXPECT_EQ(ResultIDs(w), std::vector<std::string>{ids_[3]});
  EXPECT_EQ(w->countLabel()->text(), "1 result");
  TypeQuery(w, "apple banana");
  EXPECT_TRUE(w->model()->rows().empty());
  EXPECT_EQ(w->countLabel()->text(), "No results");
  // Back to the empty field: the sessions again.
  TypeQuery(w, "");
  EXPECT_EQ(w->countLabel()->text(), "2 conversations");
}

TEST_F(SearchWindowTest, WhatLooksLikeQuerySyntaxIsSearchedForLiterally) {
  struct Case {
    const char* typed;
    const char* message;  // the one message that holds it
  };
  const Case cases[] = {
      {"\"quoted\"", "say \"quoted\" here"},
      {"a*", "stars a* and"},
      {"NEAR(x y)", "NEAR(x y) in text"},
      {"body:", "a body: label"},
      {"100%", "it is 100% done"},
      {"-not", "a -not term"},
      {"OR", "this OR that"},
      {"你", "你好"},
      {"🙂", "smile 🙂 please"},
  };
  std::vector<std::string> contents;
  for (const Case& c : cases) contents.push_back(c.message);
  contents.push_back("quoted body 100 not near x y a");  // the words without their syntax
  StoreSession("Syntax", contents);
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].typed);
    TypeQuery(w, QString::fromUtf8(cases[i].typed));
    EXPECT_EQ(ResultIDs(w), std::vector<std::string>{ids_[i]});
    EXPECT_EQ(w->countLabel()->text(), "1 result");
  }
}

TEST_F(SearchWindowTest, AboveTheCapTheCountReads1000Plus) {
  StoreManyMessages("Many", 1005, [](int i) { return "common word " + std::to_string(i); });
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "common");
  EXPECT_EQ(w->countLabel()->text(), "1,000+ results");
  EXPECT_EQ(w->model()->rows().size(), SearchWindow::kPageSize);
  // The next pages come as the list is scrolled, older each time, none twice.
  ASSERT_TRUE(RunUntil([&] {
    w->results()->scrollToBottom();
    return w->model()->rows().size() >= 3 * SearchWindow::kPageSize;
  }));
  std::vector<std::string> shown = ResultIDs(w);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
  EXPECT_EQ(w->model()->rows()[0].line, "common word 1004");
  EXPECT_EQ(w->model()->rows()[SearchWindow::kPageSize].line, "common word 954");
}

// Where the focus was when Ctrl+K was pressed, and that Esc gives it back there.
class SearchWindowFocusTest : public SearchWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchWindowFocusTest, EscClosesTheWindowAndGivesTheFocusBack) {
  StoreSession("Stored", {"hello there", "hi"});
  BuildWithSearch();
  ui->loadSession(storedSessions()[0].ID);
  QWidget* before = nullptr;
  const std::string where = GetParam();
  if (where == "input") before = ui->inputEntry;
  if (where == "sessionList") before = SessionList();
  if (where == "messageList") before = ui->messageList;
  if (where == "sendButton") before = find<QPushButton>("sendButton");
  ASSERT_NE(before, nullptr);
  before->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(before->hasFocus());

  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->field()->hasFocus());
  EXPECT_EQ(QApplication::activeWindow(), w);
  EXPECT_TRUE(window->centralWidget()->isEnabled()) << "the window is not modal: the workspace stays usable";
  QTest::keyClick(w->field(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == window.get(); }));
  EXPECT_TRUE(before->hasFocus()) << where;

  // Opened again, it shows the last query, selected so that typing replaces it.
  w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "hello");
  QTest::keyClick(w->field(), Qt::Key_Escape);
  w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->field()->text(), "hello");
  EXPECT_EQ(w->field()->selectedText(), "hello");
  EXPECT_EQ(w->model()->rows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(From, SearchWindowFocusTest,
                         ::testing::Values("input", "sessionList", "messageList", "sendButton"));

TEST_F(SearchWindowTest, TheContextMenusOpenTheSearchWindow) {
  StoreSession("Stored", {"hello"});
  BuildWithSearch();
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(SessionList()), static_cast<QAbstractItemView*>(ui->messageList)}) {
    SCOPED_TRACE(view->objectName().toStdString());
    if (ui->searchWindow() != nullptr) ui->searchWindow()->hide();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view->viewport(), &event);
    auto* menu = view->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* search = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == QStringLiteral("Search conversations…")) search = a;
    }
    ASSERT_NE(search, nullptr);
    search->trigger();
    ASSERT_NE(ui->searchWindow(), nullptr);
    EXPECT_TRUE(ui->searchWindow()->isVisible());
    delete menu;
  }
}

TEST_F(SearchWindowTest, EnterOpensTheResultAtItsMessageWhichBecomesCurrentWithTheFocus) {
  std::vector<std::string> contents;
  for (int i = 0; i < 60; ++i) contents.push_back("filler line " + std::to_string(i));
  contents[45] = "the needle is here";
  const std::string target = StoreSession("Haystack", contents, 1);
  const std::string other = StoreSession("Other", {"needle too, but older"}, 0);
  BuildWithSearch();
  // The other session is open, selected in the list, as a user would have left it.
  auto* list = SessionList();
  // Stored last, so listed first.
  const QModelIndex targetRow = list->model()->index(1, 0);
  const QModelIndex otherRow = list->model()->index(0, 0);
  ASSERT_EQ(otherRow.data().toString(), "Other");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(otherRow).center());
  ASSERT_EQ(ui->currentSession->ID, other);

  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "NEEDLE");
  ASSERT_EQ(w->model()->rows().size(), 2u);
  EXPECT_EQ(w->results()->currentIndex().row(), 0);
  // Down and Up in the field move through the results; Enter opens the current one.
  QTest::keyClick(w->field(), Qt::Key_Down);
  EXPECT_EQ(w->results()->currentIndex().row(), 1);
  QTest::keyClick(w->field(), Qt::Key_Up);
  EXPECT_EQ(w->results()->currentIndex().row(), 0);
  EXPECT_TRUE(w->field()->hasFocus());
  QTest::keyClick(w->field(), Qt::Key_Return);

  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(ui->currentSession->ID, target);
  ASSERT_EQ(ui->messages.size(), 60u);
  chat::MessageListView* view = ui->messageList;
  EXPECT_EQ(view->currentIndex().row(), 45);
  EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty()) << "no selection colour over the mark";
  const QRect rowRect = view->visualRect(view->currentIndex());
  EXPECT_TRUE(view->viewport()->rect().intersects(rowRect)) << "scrolled to the message";
  ASSERT_TRUE(RunUntil([&] { return view->hasFocus(); }));
  // The session list shows the opened session, without opening it a second time.
  EXPECT_EQ(list->selectionModel()->selectedRows().value(0), targetRow);
  EXPECT_EQ(list->currentIndex(), targetRow);

  // The list and the input work as before: the other row opens its session again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(otherRow).center());
  EXPECT_EQ(ui->currentSession->ID, other);
  Send("after the search");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 3; }));
  EXPECT_EQ(ui->messages[1].Content, "after the search");
}

TEST_F(SearchWindowTest, TheOpenedMatchIsMarkedDeepInAHugeMessageUntilAClick) {
  std::string huge;
  for (int p = 0; p < 20'000; ++p) {
    huge += p == 15'000 ? "the rare zebra" : "paragraph " + std::to_string(p) + " " + std::string(90, 'w');
    huge += '\n';
  }
  StoreSession("Huge", {"question", huge, "after"});
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "zebra");
  ASSERT_EQ(w->model()->rows().size(), 1u);
  const std::uint64_t layoutsBefore = ui->messageList->layoutCount();
  QTest::keyClick(w->field(), Qt::Key_Return);
  RunPending();
  chat::MessageListView* view = ui->messageList;
  ASSERT_EQ(view->currentIndex().row(), 1);
  EXPECT_LT(view->layoutCount() - layoutsBefore, 200u) << "only what comes into view is laid out";
  EXPECT_NEAR(view->geometry().TextAtTop().paragraph, 15'000, 60);
  const QRect inside = view->viewport()->rect().adjusted(6, 6, -6, -6);  // inside the focus frame
  EXPECT_GT(CountMarks(inside).current, 0) << "the match is marked";

  ASSERT_EQ(ui->highlightsOf(1).size(), 1u);
  EXPECT_EQ(ui->highlightsOf(1)[0].length, 5);
  EXPECT_TRUE(ui->highlightsOf(0).empty());

  // A click is the user moving on: the mark goes.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(ui->highlightsOf(1).empty());
}

TEST_F(SearchWindowTest, ADoubleClickOpensASessionThatTheSessionListDoesNotShow) {
  StoreSession("Listed", {"listed question"}, 0);
  BuildWithSearch();
  auto* list = SessionList();
  const QModelIndex listedRow = list->model()->index(0, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(listedRow).center());
  const std::string listed = ui->currentSession->ID;
  // A session of this run, with a message, that the sidebar's snapshot never shows.
  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  const std::string fresh = ui->currentSession->ID;
  Send("a fresh question");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  ui->loadSession(listed);  // back to the listed one, as if through the sidebar

  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "fresh");
  ASSERT_EQ(w->model()->rows().size(), 2u);  // the question and its echo
  const QRect question = w->results()->visualRect(w->model()->index(1, 0));
  // As a mouse does it: a click, then the second press of the double click.
  QTest::mouseClick(w->results()->viewport(), Qt::LeftButton, Qt::NoModifier, question.center());
  QTest::mouseDClick(w->results()->viewport(), Qt::LeftButton, Qt::NoModifier, question.center());
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(ui->currentSession->ID, fresh);
  EXPECT_EQ(ui->messageList->currentIndex().row(), 0);
  // Not in the snapshot: the list no longer points at the session shown before...
  EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
  // ...and choosing that row opens it again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(listedRow).center());
  EXPECT_EQ(ui->currentSession->ID, listed);

  // A whole session from the empty query opens ready to type into.
  w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "");
  ASSERT_EQ(w->model()->rows()[0].sessionID, fresh);
  QTest::keyClick(w->field(), Qt::Key_Return);
  EXPECT_EQ(ui->currentSession->ID, fresh);
  ASSERT_TRUE(RunUntil([&] { return ui->inputEntry->hasFocus(); }));
}

TEST_F(SearchWindowTest, RepliesArrivingWhileTheWindowIsOpenJoinTheResults) {
  BuildWithSearch();
  Send("ping one");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  WaitForIndex();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "echo");
  ASSERT_EQ(w->model()->rows().size(), 1u);
  EXPECT_EQ(w->model()->rows()[0].line, "echo: ping one");

  // Sent from behind the window: the reply is stored, indexed and shown without retyping.
  ui->inputEntry->setPlainText("ping two");
  ui->sendMessage();
  ASSERT_TRUE(RunUntil([&] { return w->model()->rows().size() == 2 && w->isAnswered(); }));
  EXPECT_EQ(w->model()->rows()[0].line, "echo: ping two");
  EXPECT_EQ(w->countLabel()->text(), "2 results");
  EXPECT_TRUE(w->field()->hasFocus());
}

TEST_F(SearchWindowTest, TheProgressBarShowsOnlyWhileTheIndexIsBeingBuilt) {
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->progressBar()->isVisible());
  using State = search::IndexProgress::State;
  w->progressChanged({State::kBuilding, 250, 1000});
  EXPECT_TRUE(w->progressBar()->isVisible());
  EXPECT_EQ(w->progressBar()->value(), 250);
  EXPECT_EQ(w->progressBar()->maximum(), 1000);
  EXPECT_EQ(w->progressBar()->text(), "250 of 1000 messages indexed");
  EXPECT_EQ(w->progressBar()->accessibleName(), "Indexing conversations");
  w->progressChanged({State::kReady, 1000, 1000});
  EXPECT_FALSE(w->progressBar()->isVisible());
  // Without an index, searches read the messages: nothing to show.
  w->progressChanged({State::kBypassed, 0, 1000});
  EXPECT_FALSE(w->progressBar()->isVisible());
}

TEST_F(SearchWindowTest, SessionRowsDescribeThemselvesByTheirFirstUserMessage) {
  StoreSession("With text", {"<i>first</i> question\nsecond line", "an answer"}, 1);
  StoreSession("Empty", {}, 0);
  BuildWithSearch();
  QAbstractItemModel* model = SessionList()->model();
  ASSERT_TRUE(RunUntil([&] { return !model->index(0, 0).data(Qt::AccessibleDescriptionRole).toString().isEmpty(); }));
  EXPECT_EQ(model->index(0, 0).data(Qt::DisplayRole).toString(), "With text") << "the row's text stays the title";
  EXPECT_EQ(model->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "<i>first</i> question second line");
  EXPECT_EQ(model->index(0, 0).data(Qt::ToolTipRole).toString(), "With text\n<i>first</i> question second line");
  // The tooltip shows it as text, not as markup.
  QListView* list = SessionList();
  const QPoint at = list->visualRect(model->index(0, 0)).center();
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;i&gt;first&lt;/i&gt;"))) << QToolTip::text().toStdString();
  QToolTip::hideText();
  EXPECT_TRUE(model->index(1, 0).data(Qt::AccessibleDescriptionRole).toString().isEmpty());
  // What the bridge reads for the row.
  QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(listInterface, nullptr);
  QAccessibleInterface* row = listInterface->child(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Name), "With text");
  EXPECT_EQ(row->text(QAccessible::Description), "<i>first</i> question second line");
}

TEST_F(SearchWindowTest, WhatAnotherProgramWroteIsFoundWhenTheWindowOpens) {
  StoreSession("Ours", {"our own words"});
  BuildWithSearch();
  const std::uint64_t before = ui->searchEngine()->WakeUps();
  // Another instance of the program writes through a connection of its own: nobody tells the
  // engine, which stays asleep.
  StoreManyMessages(
      "Theirs", 3, [](int i) { return "written elsewhere " + std::to_string(i); }, 5);
  RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(ui->searchEngine()->WakeUps(), before);
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->countLabel()->text(), "2 conversations");
  TypeQuery(w, "elsewhere");
  EXPECT_EQ(w->model()->rows().size(), 3u);
  EXPECT_EQ(w->model()->rows()[0].line, "written elsewhere 2");
}

// Whatever the cache folder holds, the workspace starts, chats and finds as usual.
class CacheStateTest : public SearchWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CacheStateTest, TheWorkspaceChatsAndFindsWhateverTheCacheHolds) {
  StoreSession("Stored", {"a findable question", "an answer"});
  const std::string state = GetParam();
  const std::string folder = CacheFolder();
  std::filesystem::create_directories(home.path() + "/.cache");
  if (state == "garbage" || state == "truncated") {
    std::filesystem::create_directories(folder);
    const std::string index = search::IndexPathFor(folder, std::filesystem::canonical(store->Path()).string());
    WriteFileOrFail(index, state == "garbage" ? std::string(8192, '\x5a') : std::string("SQLite format 3"));
  } else if (state == "aFileInItsPlace") {
    WriteFileOrFail(folder, "not a folder");
  }
  BuildWithSearch();
  if (state == "aFileInItsPlace") {
    EXPECT_EQ(ui->searchEngine()->Progress().state, search::IndexProgress::State::kBypassed);
  } else {
    EXPECT_EQ(ui->searchEngine()->Progress().state, search::IndexProgress::State::kReady);
  }
  Send("hello there");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "findable");
  EXPECT_EQ(ResultIDs(w), std::vector<std::string>{ids_[0]});
  TypeQuery(w, "hello");
  EXPECT_EQ(w->model()->rows().size(), 2u) << "the message sent and its echo";
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheStateTest,
                         ::testing::Values("missing", "garbage", "truncated", "aFileInItsPlace"));

TEST_F(SearchWindowTest, AnIdleWorkspaceWithTheWindowClosedDoesNotWakeUp) {
  StoreSession("Stored", {"hello", "hi"});
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  TypeQuery(w, "hello");
  QTest::keyClick(w->field(), Qt::Key_Escape);
  // Whatever the opening asked for (a catch-up) has ended.
  WaitForIndex();
  RunUntil([] { return false; }, std::chrono::milliseconds(100));
  const std::uint64_t wakeUps = ui->searchEngine()->WakeUps();
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(ui->searchEngine()->WakeUps(), wakeUps);
  for (const QTimer* timer : window->findChildren<QTimer*>()) {
    EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
  }
}

TEST_F(SearchWindowTest, AScreenReaderHearsTheCountAndTheCurrentResultWithTheFocusInTheField) {
  AccessibilityRecorder recorder;
  StoreSession("First", {"alpha one", "alpha two", "beta"});
  BuildWithSearch();
  SearchWindow* w = PressCtrlK();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->field()->accessibleName(), "Search conversations");
  EXPECT_EQ(w->results()->accessibleName(), "Results");
  auto* announcer = w->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(announcer);
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->role(), QAccessible::Notification);

  recorder.clear();
  TypeQuery(w, "alpha");
  EXPECT_FALSE(recorder.of(QAccessible::ObjectShow, announcer).empty());
  EXPECT_EQ(spoken->text(QAccessible::Name), "2 results");
  // The count label names the count too, and says when it changes.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(w->countLabel())->text(QAccessible::Name), "2 results");
  EXPECT_FALSE(recorder.of(QAccessible::NameChanged, w->countLabel()).empty());

  recorder.clear();
  QTest::keyClick(w->field(), Qt::Key_Down);
  EXPECT_FALSE(recorder.of(QAccessible::ObjectShow, announcer).empty());
  EXPECT_EQ(spoken->text(QAccessible::Name), chat::SpokenResult(w->model()->rows()[1]));
  EXPECT_TRUE(spoken->text(QAccessible::Name).endsWith(QStringLiteral(": alpha one")));
  EXPECT_TRUE(w->field()->hasFocus());
  // The results list reports its current row as a list does.
  QAccessibleInterface* results = QAccessible::queryAccessibleInterface(w->results());
  ASSERT_NE(results, nullptr);
  ASSERT_NE(results->tableInterface(), nullptr);
  EXPECT_EQ(results->tableInterface()->selectedRows(), QList<int>{1});
}

}  // namespace
}  // namespace corvanta::testing

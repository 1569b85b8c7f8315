// What assistive technology sees of the workspace, through the same interfaces the
// accessibility bridge uses: the message list's rows and their texts, the events for new
// rows, the current row, selection and scrolling, the announced reply, and a name for
// every control.
#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QScrollBar>

#include "accessibility_recorder.h"
#include "chat/message_list_view.h"
#include "chat/reply_announcer.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

class AccessibilityTest : public WorkspaceTest {
 protected:
  // A stored session holding `contents`, alternately from user and assistant.
  std::string StoreSession(const std::vector<std::string>& contents) {
    ZonedTime t = NowLocal();
    t.instant -= std::chrono::hours(1);
    storage::Session s{NewUUIDv4(), "chat", "Stored", t, t, {}, storage::Metadata{}};
    EXPECT_TRUE(store->CreateSession(s).has_value());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      t.instant += std::chrono::seconds(1);
      EXPECT_TRUE(store->SaveMessage({NewUUIDv4(), s.ID, i % 2 ? "assistant" : "user", contents[i], t}).has_value());
    }
    return s.ID;
  }

  QAccessibleInterface* ListInterface() const { return QAccessible::queryAccessibleInterface(ui->messageList); }

  // The view's global rectangle, where rows count as on screen.
  QRect ViewportOnScreen() const {
    QWidget* viewport = ui->messageList->viewport();
    return {viewport->mapToGlobal(QPoint(0, 0)), viewport->size()};
  }

  AccessibilityRecorder recorder;
};

std::string Text(QAccessibleInterface* iface, QAccessible::Text t = QAccessible::Name) {
  return iface != nullptr ? iface->text(t).toStdString() : "<no interface>";
}

TEST_F(AccessibilityTest, TheMessageListIsAListWhoseChildrenAreTheRowsWithTheirRoleAndWholeText) {
  std::vector<std::string> contents = {"Hello, \"world\"", "first line\nsecond line", "你好 <b>not bold</b>"};
  for (int i = 0; i < 40; ++i) contents.push_back("filler " + std::to_string(i) + " " + std::string(300, 'x'));
  const std::string id = StoreSession(contents);
  Build();
  ui->loadSession(id);

  QAccessibleInterface* list = ListInterface();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(Text(list), "Messages");
  ASSERT_NE(list->tableInterface(), nullptr);
  EXPECT_EQ(list->tableInterface()->rowCount(), 43);
  EXPECT_EQ(list->tableInterface()->columnCount(), 1);
  // The rows and nothing else: no viewport, no scroll bars.
  ASSERT_EQ(list->childCount(), ui->messageList->model()->rowCount());
  ASSERT_EQ(list->childCount(), 43);

  int onScreen = 0;
  for (int row = 0; row < list->childCount(); ++row) {
    SCOPED_TRACE(row);
    QAccessibleInterface* item = list->child(row);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isValid());
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_EQ(item->parent(), list);
    EXPECT_EQ(list->indexOfChild(item), row);
    EXPECT_EQ(item, list->child(row)) << "one interface per row while the rows stand";
    EXPECT_EQ(Text(item), "[" + std::string(row % 2 ? "assistant" : "user") + "]\n" + contents[row]);
    ASSERT_NE(item->tableCellInterface(), nullptr);
    EXPECT_EQ(item->tableCellInterface()->rowIndex(), row);
    const bool shown = ViewportOnScreen().intersects(item->rect());
    EXPECT_EQ(item->state().offscreen, !shown);
    if (shown) {
      ++onScreen;
      const QPoint inside = (ViewportOnScreen() & item->rect()).center();
      EXPECT_EQ(list->childAt(inside.x(), inside.y()), item);
    }
  }
  // An opened session shows its top: the first rows are on screen, the last ones are not.
  EXPECT_GT(onScreen, 0);
  EXPECT_LT(onScreen, 43);
  EXPECT_FALSE(list->child(0)->state().offscreen);
  EXPECT_TRUE(list->child(42)->state().offscreen);
  EXPECT_EQ(list->child(43), nullptr);

  // The label above the list names it.
  const auto labels = list->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(Text(labels.first().first), "Messages");
}

TEST_F(AccessibilityTest, CurrentRowSelectionAndScrollingAreReported) {
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) contents.push_back("message " + std::to_string(i) + " " + std::string(300, 'y'));
  const std::string id = StoreSession(contents);
  Build();
  ui->loadSession(id);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QAccessibleInterface* list = ListInterface();
  chat::MessageListView* view = ui->messageList;
  recorder.clear();

  const QRect second = view->visualRect(view->model()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  ASSERT_TRUE(view->hasFocus());
  EXPECT_FALSE(recorder.of(QAccessible::Focus, view, 1).empty());
  EXPECT_FALSE(recorder.of(QAccessible::SelectionAdd, view, 1).empty());
  QAccessibleInterface* row = list->child(1);
  EXPECT_TRUE(row->state().selected);
  EXPECT_TRUE(row->state().focused);
  EXPECT_FALSE(list->child(0)->state().selected);
  EXPECT_EQ(list->focusChild(), row);
  EXPECT_EQ(list->tableInterface()->selectedRows(), QList<int>{1});

  // The keyboard moves the current row, and the old one is deselected.
  recorder.clear();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_FALSE(recorder.of(QAccessible::Focus, view, 2).empty());
  EXPECT_FALSE(recorder.of(QAccessible::SelectionRemove, view, 1).empty());
  EXPECT_FALSE(recorder.of(QAccessible::SelectionAdd, view, 2).empty());
  EXPECT_FALSE(list->child(1)->state().focused);
  EXPECT_TRUE(list->child(2)->state().focused);

  // Scrolling brings other rows into view.
  recorder.clear();
  EXPECT_TRUE(list->child(39)->state().offscreen);
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_FALSE(recorder.of(QAccessible::VisibleDataChanged, view).empty());
  EXPECT_FALSE(list->child(39)->state().offscreen);
  EXPECT_TRUE(list->child(0)->state().offscreen);

  // Tabbing back into the list reports its current row as the focus.
  ui->inputEntry->setFocus();
  recorder.clear();
  view->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(RunUntil([&] { return !recorder.of(QAccessible::Focus, view, 39).empty(); }));
}

TEST_F(AccessibilityTest, NewRowsAndResetsAreReportedAndAReplyIsAnnouncedWithoutMovingTheFocus) {
  Build();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QAccessibleInterface* list = ListInterface();
  auto* announcer = window->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(announcer);
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->role(), QAccessible::Notification);
  EXPECT_TRUE(notification->state().invisible) << "nothing to say yet";
  recorder.clear();

  const auto insertions = [&] {
    std::vector<SeenAccessibilityEvent> found;
    for (const auto& e : recorder.of(QAccessible::TableModelChanged, ui->messageList)) {
      if (e.change == QAccessibleTableModelChangeEvent::RowsInserted) found.push_back(e);
    }
    return found;
  };
  // The first send makes a session (a reset of the empty list), then appends the message.
  Send("What is 2 + 2?");
  const auto inserted = insertions();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].firstRow, 0);
  EXPECT_EQ(inserted[0].lastRow, 0);
  EXPECT_EQ(list->childCount(), 1);
  // The user's own message is not read back to them.
  EXPECT_TRUE(recorder.of(QAccessible::ObjectShow, announcer).empty());

  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  const auto both = insertions();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].firstRow, 1);
  EXPECT_EQ(both[1].lastRow, 1);
  EXPECT_EQ(list->childCount(), 2);
  EXPECT_EQ(Text(list->child(1)), "[assistant]\necho: What is 2 + 2?");

  // The reply is spoken where the user is: the notification shows with the row's text,
  // and the focus stays in the input.
  EXPECT_EQ(recorder.of(QAccessible::ObjectShow, announcer).size(), 1u);
  EXPECT_FALSE(notification->state().invisible);
  EXPECT_EQ(Text(notification), "[assistant]\necho: What is 2 + 2?");
  EXPECT_TRUE(ui->inputEntry->hasFocus());
  EXPECT_TRUE(recorder.of(QAccessible::Focus, ui->messageList).empty());

  // A second reply is announced afresh, even with the same text.
  Send("What is 2 + 2?");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4; }));
  EXPECT_EQ(recorder.of(QAccessible::ObjectShow, announcer).size(), 2u);

  // Opening another session resets the list: the old row interfaces go with it.
  const QAccessible::Id oldRow = QAccessible::uniqueId(list->child(3));
  ui->loadSession(StoreSession({"one"}));
  const auto reset = recorder.of(QAccessible::TableModelChanged, ui->messageList);
  ASSERT_FALSE(reset.empty());
  EXPECT_EQ(reset.back().change, QAccessibleTableModelChangeEvent::ModelReset);
  EXPECT_EQ(QAccessible::accessibleInterface(oldRow), nullptr);
  EXPECT_EQ(list->childCount(), 1);
  EXPECT_EQ(Text(list->child(0)), "[user]\none");
}

TEST_F(AccessibilityTest, EveryWorkspaceControlHasANameAndTheTitlesNameTheirLists) {
  Build();
  const struct {
    const char* objectName;
    const char* name;
  } expected[] = {
      {"newSessionButton", "New Session"}, {"versionLabel", "Version 1.0.1"},
      {"settingsButton", "Settings"},      {"aboutButton", "About"},
      {"sessionList", "Recent Sessions"},  {"messageList", "Messages"},
      {"inputEntry", "Message"},           {"sendButton", "Send"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.objectName);
    auto* widget = find<QWidget>(e.objectName);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(Text(QAccessible::queryAccessibleInterface(widget)), e.name);
  }
  // And nothing the keyboard reaches is left without a name.
  for (QWidget* widget : window->centralWidget()->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    SCOPED_TRACE(widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString());
    EXPECT_FALSE(Text(QAccessible::queryAccessibleInterface(widget)).empty());
  }

  for (const auto& [title, list] :
       {std::pair{"Recent Sessions", "sessionList"}, std::pair{"Messages", "messageList"}}) {
    SCOPED_TRACE(title);
    QLabel* label = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>()) {
      if (l->text() == QLatin1String(title)) label = l;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), find<QWidget>(list));
    const auto labels = QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), find<QWidget>(list));
  }
}

// The spoken text is the row's text up to a bound, cut where a character starts.
TEST(SpokenReplyTest, IsTheRowsTextUpToABoundCutAtACharacter) {
  const std::size_t max = chat::kMaxSpokenReplyBytes;
  const std::string ellipsis = "\u2026";
  const std::string ascii(max - 1, 'a');
  const struct {
    std::string content;
    std::string spokenContent;
  } cases[] = {
      {"", ""},
      {"short\nreply", "short\nreply"},
      {std::string(max, 'a'), std::string(max, 'a')},
      {std::string(max + 1, 'a'), std::string(max, 'a') + ellipsis},
      // A two-byte character straddling the bound goes whole.
      {ascii + "\u00e9" + "tail", ascii + ellipsis},
      // A four-byte character ending just at the bound stays.
      {std::string(max - 4, 'a') + "\U0001F600" + "tail", std::string(max - 4, 'a') + "\U0001F600" + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    EXPECT_EQ(chat::SpokenReply("assistant", c.content).toStdString(), "[assistant]\n" + c.spokenContent);
  }
}

TEST_F(AccessibilityTest, AHugeReplyIsAnnouncedFromItsStartUpToTheBoundWhileItsRowKeepsAll) {
  Build();
  auto* announcer = window->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(announcer);
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) text += "line " + std::to_string(i) + " \u4f60\u597d\n";
  Send(text);
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  const std::string reply = "echo: " + text;
  ASSERT_EQ(ui->messages[1].Content, reply);

  EXPECT_EQ(recorder.of(QAccessible::ObjectShow, announcer).size(), 1u);
  const std::string spoken = Text(notification);
  const std::string label = "[assistant]\n";
  ASSERT_GT(spoken.size(), label.size() + chat::kMaxSpokenReplyBytes - 4);
  EXPECT_LE(spoken.size(), label.size() + chat::kMaxSpokenReplyBytes + 3);
  const std::string said = spoken.substr(label.size(), spoken.size() - label.size() - 3);
  EXPECT_EQ(spoken.substr(0, label.size()), label);
  EXPECT_EQ(reply.compare(0, said.size(), said), 0) << "the start of the reply";
  EXPECT_EQ(spoken.substr(spoken.size() - 3), "\u2026");
  // The row itself reads whole.
  EXPECT_EQ(Text(ListInterface()->child(1)), label + reply);
}

// Without a screen reader listening, a reply makes no announcement at all; once one listens,
// the next reply is announced.
class QuietWorkspaceTest : public WorkspaceTest {};

TEST_F(QuietWorkspaceTest, RepliesAreAnnouncedOnlyWhileAssistiveTechnologyListens) {
  Build();
  auto* announcer = window->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  ASSERT_FALSE(QAccessible::isActive());
  Send("first");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  EXPECT_TRUE(announcer->isHidden());
  EXPECT_TRUE(announcer->accessibleName().isEmpty());

  AccessibilityRecorder recorder;
  Send("second");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4; }));
  EXPECT_EQ(recorder.of(QAccessible::ObjectShow, announcer).size(), 1u);
  EXPECT_EQ(announcer->accessibleName(), QStringLiteral("[assistant]\necho: second"));
}

}  // namespace
}  // namespace corvanta::testing

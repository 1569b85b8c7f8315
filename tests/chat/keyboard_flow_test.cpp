// Where the keyboard focus is after each step of using the workspace, and where Tab takes it.
#include <QApplication>
#include <QLineEdit>
#include <QListView>

#include "chat/message_list_view.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

// The steps are public because the table of cases below, outside the class, takes their addresses.
// A failed ASSERT inside a step leaves just that step, and the test body then goes on to look at
// the focus.
class KeyboardFlowTest : public WorkspaceTest {
 public:
  // Each step leaves the focus somewhere; the table below says where.
  void WorkspaceShown() { BuildActive(); }
  void WorkspaceShownAfterSignIn() {
    // As after a sign-in: the window is on screen with another screen in it, whose field
    // has the focus, and the workspace replaces it.
    window = std::make_unique<QMainWindow>();
    auto* field = new QLineEdit;
    window->setCentralWidget(field);
    window->resize(1000, 700);
    window->show();
    // A widget has the focus only while its window is active, so without this wait hasFocus()
    // below could be false for reasons unrelated to the workspace.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    ui = chat::NewChatUI(config, *store, "1.0.1");
    // setCentralWidget deletes the widget it replaces, and the focused field goes with it. The
    // workspace has to claim the focus itself.
    window->setCentralWidget(ui->BuildUI(window.get()));
    ASSERT_TRUE(RunUntil([&] { return ui->inputEntry->isVisible(); }));
    // Runs events still queued after the input became visible, so that the focus is read once it
    // has settled.
    QApplication::processEvents();
  }
  void AfterSendClicked() {
    BuildActive();
    Send("hello");
  }
  void AfterSendPressedFromTheKeyboard() {
    BuildActive();
    ui->inputEntry->setPlainText("hello");
    auto* send = find<QPushButton>("sendButton");
    // Space presses the focused button, so the focus starts on Send and has to travel back to the
    // input.
    send->setFocus(Qt::TabFocusReason);
    QTest::keyClick(send, Qt::Key_Space);
    // One message, the user's own, is there as soon as the key is handled; the reply has not been
    // processed yet.
    ASSERT_EQ(ui->messages.size(), 1u);
  }
  void AfterNewSession() {
    BuildActive();
    QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
    ASSERT_TRUE(ui->currentSession.has_value());
  }
  void AfterOpeningASessionWithAClick() {
    // Sessions are stored before the workspace is built, so the list already has rows when the
    // step clicks one.
    StoreSessions();
    BuildActive();
    auto* list = find<QListView>("sessionList");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(ui->currentSession.has_value());
  }
  void AfterOpeningASessionWithReturn() {
    StoreSessions();
    BuildActive();
    auto* list = find<QListView>("sessionList");
    list->setFocus(Qt::TabFocusReason);
    // Down already opens a session while the focus stays in the list. Return is what moves it to
    // the input, which sets this step apart from the arrow-only one below.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(ui->currentSession.has_value());
  }
  void AfterMovingThroughSessionsWithArrows() {
    StoreSessions();
    BuildActive();
    auto* list = find<QListView>("sessionList");
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(ui->currentSession.has_value());
  }
  void TabFromTheInput() {
    BuildActive();
    ui->inputEntry->setPlainText("typed");
    // The text typed beforehand shows that Tab neither adds a character nor replaces what is
    // there.
    QTest::keyClick(ui->inputEntry, Qt::Key_Tab);
    EXPECT_EQ(ui->inputEntry->toPlainText(), "typed") << "Tab must not type a tab";
  }
  void ShiftTabFromTheInput() {
    BuildActive();
    // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier still set.
    QTest::keyClick(ui->inputEntry, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(ui->inputEntry->toPlainText().isEmpty());
  }

  // Waits for the window to become active, because QApplication::focusWidget() is null while no
  // window of the application is.
  void BuildActive() {
    Build();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QApplication::processEvents();
  }

 private:
  // Stores S0, S1 and S2, last updated one, two and three hours ago, so no two share a time.
  void StoreSessions() {
    for (int i = 0; i < 3; ++i) {
      ZonedTime t = NowLocal();
      t.instant -= std::chrono::hours(i + 1);
      storage::Session s{NewUUIDv4(), "chat", "S" + std::to_string(i), t, t, {}, storage::Metadata{}};
      ASSERT_TRUE(store->CreateSession(s).has_value());
    }
  }
};

// One row of the table: a step to run on the fixture and the widget that must hold the focus
// afterwards. `name` also becomes the end of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct FocusCase {
  const char* name;
  void (KeyboardFlowTest::*step)();
  const char* focused;  // objectName of the widget that must have the focus
};

// GoogleTest finds this by its name and prints the case with it, instead of dumping the bytes of
// the struct.
void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }

const FocusCase kFocusCases[] = {
    {"WorkspaceShown", &KeyboardFlowTest::WorkspaceShown, "inputEntry"},
    {"WorkspaceShownAfterSignIn", &KeyboardFlowTest::WorkspaceShownAfterSignIn, "inputEntry"},
    {"AfterSendClicked", &KeyboardFlowTest::AfterSendClicked, "inputEntry"},
    {"AfterSendPressedFromTheKeyboard", &KeyboardFlowTest::AfterSendPressedFromTheKeyboard, "inputEntry"},
    {"AfterNewSession", &KeyboardFlowTest::AfterNewSession, "inputEntry"},
    {"AfterOpeningASessionWithAClick", &KeyboardFlowTest::AfterOpeningASessionWithAClick, "inputEntry"},
    {"AfterOpeningASessionWithReturn", &KeyboardFlowTest::AfterOpeningASessionWithReturn, "inputEntry"},
    // Arrow keys open sessions too, but leave the user in the list to go on browsing.
    {"AfterMovingThroughSessionsWithArrows", &KeyboardFlowTest::AfterMovingThroughSessionsWithArrows, "sessionList"},
    {"TabFromTheInput", &KeyboardFlowTest::TabFromTheInput, "sendButton"},
    {"ShiftTabFromTheInput", &KeyboardFlowTest::ShiftTabFromTheInput, "aboutButton"},
};

// The parameter is added in a subclass, because TEST_F cannot use a parameterized fixture and the
// round trip test below runs on KeyboardFlowTest directly.
class FocusAfterStep : public KeyboardFlowTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusAfterStep, LandsWhereTheUserTypesOrMovesNext) {
  (this->*GetParam().step)();
  QWidget* focused = QApplication::focusWidget();
  // Null means that the focus got lost, for example with a deleted widget. The check stops here
  // because the next line reads the name through the pointer.
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName().toStdString(), GetParam().focused);
}

INSTANTIATE_TEST_SUITE_P(Steps, FocusAfterStep, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase>& c) { return std::string(c.param.name); });

TEST_F(KeyboardFlowTest, TabGoesRoundInputSendListsAndToolbarAndShiftTabGoesBack) {
  BuildActive();
  // The input stands at both ends to close the circle: eight names, seven presses of Tab.
  const std::vector<std::string> order = {"inputEntry",       "sendButton",     "sessionList", "messageList",
                                          "newSessionButton", "settingsButton", "aboutButton", "inputEntry"};
  ASSERT_EQ(QApplication::focusWidget(), ui->inputEntry);
  for (std::size_t i = 1; i < order.size(); ++i) {
    // The key goes to whichever widget has the focus now, so one wrong stop also shifts the steps
    // after it. The first failure is the one to read.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), order[i]) << "Tab " << i;
  }
  // The index is unsigned, so it is tested before it is lowered. It starts at 7, the first pass
  // sees 6 (aboutButton), the last sees 0 (inputEntry), and the loop ends without wrapping below
  // zero.
  for (std::size_t i = order.size() - 1; i-- > 0;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), order[i]) << "Shift+Tab to " << order[i];
  }
  // Return is still a line break in the input, and sends nothing.
  QTest::keyClicks(ui->inputEntry, "a");
  QTest::keyClick(ui->inputEntry, Qt::Key_Return);
  EXPECT_EQ(ui->inputEntry->toPlainText(), "a\n");
  EXPECT_TRUE(ui->messages.empty());
}

}  // namespace
}  // namespace corvanta::testing

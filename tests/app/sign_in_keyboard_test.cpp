// The sign-in screen from the keyboard and through assistive technology: where the focus is at
// each step, the tab chain, the password's show/hide button, accessible names, and how the
// dialogs present their title and message.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <ostream>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/run_application.h"
#include "app/sign_in_fixture.h"
#include "app/sign_in_screen.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"

namespace corvanta::app {
namespace {

using corvanta::testing::RunUntil;
using corvanta::testing::ScriptedService;
using corvanta::testing::VisibleDialog;

// The "(none)" text keeps "no widget has the focus" apart from a focused widget without an object
// name, which gives an empty string.
QString FocusName() {
  QWidget* focus = QApplication::focusWidget();
  return focus != nullptr ? focus->objectName() : QStringLiteral("(none)");
}

// Sends a key to whatever has the keyboard, as typing does.
void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // The target is looked up on each call, so a run of Type(Qt::Key_Tab) follows the focus from
  // widget to widget. A failed assertion returns from Type alone; the calling step carries on.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "nothing has the keyboard";
  QTest::keyClick(focus, key, modifiers);
}

// The members are public because the case tables below drive the test from plain lambdas, which
// cannot reach the protected members of SignInFixture. Window() exists for the same reason:
// `window` itself is protected.
class SignInKeyboardTest : public corvanta::testing::SignInFixture {
 public:
  MainWindow* Window() { return window.get(); }

  // Waits until `name` (a dialog) is up and has the keyboard, then dismisses it from the
  // keyboard with `key`.
  void DismissFromKeyboard(const char* name, Qt::Key key) {
    // WaitForDialog returns null when the dialog does not appear in time, and the assertion stops
    // here before the pointer is used.
    QDialog* dialog = WaitForDialog(name);
    ASSERT_NE(dialog, nullptr) << name;
    // Not qWaitForWindowActive: Qt counts a dialog active as soon as its parent window is.
    ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == dialog; }));
    // Type aims at the application's focus widget. Sent before the dialog became the active
    // window, the key could land in the sign-in screen behind it and leave the dialog open.
    Type(key);
    ASSERT_TRUE(RunUntil([&] { return VisibleDialog(QString::fromLatin1(name)) == nullptr; }));
  }

  // setText puts the text in without key events and without moving the focus, so a case can fill
  // both entries and still choose for itself where the keyboard is.
  void Fill(const QString& email, const QString& password) {
    Find<QLineEdit>("emailEntry")->setText(email);
    Find<QLineEdit>("passwordEntry")->setText(password);
  }

  // Login pressed from the keyboard: Tab to the button, then Space.
  void PressLoginFromKeyboard() {
    // The focus is set directly, with the reason a Tab would give, so this helper does not depend
    // on the tab order; the Tab cases check that separately. Space then presses and releases the
    // button, which clicks it.
    Find<QPushButton>("loginButton")->setFocus(Qt::TabFocusReason);
    Type(Qt::Key_Space);
  }
};

// One row of the focus table. `steps` runs after the window is up on the sign-in screen, and the
// test then waits for the widget named in `expected` to get the keyboard. Most rows leave out the
// last field and so get a service that refuses the login.
struct FocusCase {
  const char* name;
  std::function<void(SignInKeyboardTest&)> steps;
  const char* expected;         // object name of the widget that must have the keyboard
  bool signInSucceeds = false;  // the service accepts the account, else refuses it
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

// The base class is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SignInFocusTest : public SignInKeyboardTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(SignInFocusTest, TheKeyboardIsWhereTheUserTypesNext) {
  ScriptedService::Script script;
  // 401 makes the service refuse the account. With signInSucceeds the status becomes 303, the
  // redirect to /home that ScriptedService treats as an accepted login.
  script.loginStatus = 401;
  if (GetParam().signInSucceeds) script.loginStatus = 303;
  Start(script);
  GetParam().steps(*this);
  // Focus moves through window events, so it is polled for up to ten seconds. The message is built
  // on failure, after that wait: the application's focus is empty when no window is active, while
  // the window's own focus widget is still remembered, which tells an inactive window from focus
  // on the wrong widget.
  EXPECT_TRUE(
      RunUntil([&] { return FocusName() == QString::fromLatin1(GetParam().expected); }, std::chrono::seconds(10)))
      << "focus is on " << FocusName().toStdString() << " active "
      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none")
      << " window focus " << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "none");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SignInFocusTest,
    ::testing::Values(FocusCase{"SignInShown", [](SignInKeyboardTest&) {}, "emailEntry"},
                      FocusCase{"AfterTheEmptyFieldsDialog",
                                [](SignInKeyboardTest& test) {
                                  // One empty field is enough for this dialog: the password is
                                  // filled and the email is not.
                                  test.Fill(QString(), QStringLiteral("secret"));
                                  test.PressLoginFromKeyboard();
                                  test.DismissFromKeyboard("emptyFieldsDialog", Qt::Key_Escape);
                                },
                                "emailEntry"},
                      FocusCase{"AfterTheFailureDialog",
                                [](SignInKeyboardTest& test) {
                                  // The script answers 401 here because the row leaves
                                  // signInSucceeds false, so the failure dialog follows whatever
                                  // the password is.
                                  test.Fill(QStringLiteral("user@example.com"), QStringLiteral("wrong"));
                                  test.PressLoginFromKeyboard();
                                  test.DismissFromKeyboard("failureDialog", Qt::Key_Return);
                                },
                                "emailEntry"},
                      FocusCase{"WorkspaceAfterSignIn",
                                [](SignInKeyboardTest& test) {
                                  test.Fill(QStringLiteral("user@example.com"), QStringLiteral("secret"));
                                  test.PressLoginFromKeyboard();
                                  // The wait ends when the workspace exists; the test body then
                                  // waits separately for its input to take the focus. An assertion
                                  // that fails here leaves the lambda, and the focus check still
                                  // runs.
                                  ASSERT_TRUE(RunUntil([&] { return test.Window()->chatUI() != nullptr; }));
                                },
                                "inputEntry", true},
                      FocusCase{"TabFromEmail", [](SignInKeyboardTest&) { Type(Qt::Key_Tab); }, "passwordEntry"},
                      FocusCase{"TabFromPassword",
                                [](SignInKeyboardTest&) {
                                  // The chain starts at the email entry, which has the focus when
                                  // the screen is shown: the first Tab reaches the password entry,
                                  // the second its show/hide button.
                                  Type(Qt::Key_Tab);
                                  Type(Qt::Key_Tab);
                                },
                                "passwordToggle"},
                      FocusCase{"TabFromShowHide",
                                [](SignInKeyboardTest&) {
                                  for (int i = 0; i < 3; ++i) Type(Qt::Key_Tab);
                                },
                                "loginButton"},
                      FocusCase{"ShiftTabFromLogin",
                                [](SignInKeyboardTest&) {
                                  // Three Tabs go email, password, show/hide, Login; one step back
                                  // must then land on show/hide. Qt reports Shift+Tab as
                                  // Key_Backtab with the Shift modifier, so that is the key sent.
                                  for (int i = 0; i < 3; ++i) Type(Qt::Key_Tab);
                                  Type(Qt::Key_Backtab, Qt::ShiftModifier);
                                },
                                "passwordToggle"}),
    [](const ::testing::TestParamInfo<FocusCase>& param) { return std::string(param.param.name); });

// A later start opens straight into the workspace, which puts the keyboard in its input; the
// window that takes the workspace leaves it there.
TEST_F(SignInKeyboardTest, WorkspaceAtStartHasTheKeyboardInItsInput) {
  // This start creates no ScriptedService, so `service` stays null in this test. The stored key
  // alone decides that the workspace opens.
  StartInWorkspace();
  // Checked without waiting: the workspace must already be there when the window has opened, with
  // no sign-in step in between.
  ASSERT_NE(window->chatUI(), nullptr);
  EXPECT_TRUE(RunUntil([] { return FocusName() == QStringLiteral("inputEntry"); }, std::chrono::seconds(10)))
      << "focus is on " << FocusName().toStdString();
}

TEST_F(SignInKeyboardTest, DialogsGiveTheKeyboardBackWithTheFieldsAsTyped) {
  ScriptedService::Script script;
  script.loginStatus = 401;
  Start(script);
  // The spaces at both ends are deliberate: they would be lost if signing in wrote a trimmed
  // address back into the entry.
  const QString email = QStringLiteral(" user@example.com ");
  const QString password = QStringLiteral("wrong password");
  Fill(email, password);
  PressLoginFromKeyboard();
  DismissFromKeyboard("failureDialog", Qt::Key_Return);
  // The focus must be back before the typing below, which sends its keys to the application's
  // focus widget.
  ASSERT_TRUE(RunUntil([] { return FocusName() == QStringLiteral("emailEntry"); }));
  EXPECT_EQ(Find<QLineEdit>("emailEntry")->text(), email);
  EXPECT_EQ(Find<QLineEdit>("passwordEntry")->text(), password);
  // Typing goes on where it left off: the entry is usable again.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
  EXPECT_EQ(Find<QLineEdit>("emailEntry")->text(), email + QStringLiteral("x"));
}

TEST_F(SignInKeyboardTest, EveryControlHasAnAccessibleName) {
  Start();
  const struct {
    const char* object;
    const char* name;
  } controls[] = {{"emailEntry", "Email"},
                  {"passwordEntry", "Password"},
                  {"passwordToggle", "Show password"},
                  {"loginButton", "Login"}};
  // Each control is checked through the interface a screen reader queries, not through widget
  // properties, so a name counts only if it gets that far. SCOPED_TRACE puts the object name into
  // any failure, since the checks are the same for each row.
  for (const auto& c : controls) {
    SCOPED_TRACE(c.object);
    QWidget* widget = Find<QWidget>(c.object);
    ASSERT_NE(widget, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(c.name));
    EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << "reachable with Tab";
  }
  // This state is how assistive technology learns that the entry holds a password and not ordinary
  // text.
  QAccessibleInterface* password = QAccessible::queryAccessibleInterface(Find<QWidget>("passwordEntry"));
  EXPECT_TRUE(password->state().passwordEdit);
}

// A screen reader walks the column's children in order: it must meet the texts in the order
// they are shown, the greeting and the instruction before the entries they introduce.
TEST_F(SignInKeyboardTest, AScreenReaderReadsTheColumnTopToBottom) {
  Start();
  QAccessibleInterface* column = QAccessible::queryAccessibleInterface(Find<QWidget>("signInColumn"));
  ASSERT_NE(column, nullptr);
  QStringList spoken;
  // Only the column's direct children are visited. The show/hide button is a child of the password
  // entry, so "Show password" is absent from the expected text. Children without a name are
  // skipped.
  for (int i = 0; i < column->childCount(); ++i) {
    const QString name = column->child(i)->text(QAccessible::Name);
    if (!name.isEmpty()) spoken << name;
  }
  // Joining the names lets one comparison catch a missing text, an extra one and a wrong order.
  EXPECT_EQ(spoken.join(QStringLiteral(" | ")).toStdString(),
            "Welcome to Corvanta Chat | Please login with your account | Email | Password | Login");
}

// `operate` performs one press of the button by some means. The test calls it twice, first to show
// and then to hide the password, so it has to work from either state.
struct ToggleCase {
  const char* name;
  std::function<void(SignInKeyboardTest&, QToolButton*)> operate;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class PasswordToggleTest : public SignInKeyboardTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(PasswordToggleTest, ShowsAndHidesThePasswordAndSaysSo) {
  Start();
  auto* password = Find<QLineEdit>("passwordEntry");
  auto* toggle = Find<QToolButton>("passwordToggle");
  password->setText(QStringLiteral("secret"));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(iface, nullptr);
  EXPECT_TRUE(iface->state().checkable);

  // The rows are in order and depend on each other: the first press must show the password, the
  // second must hide it again. The starting state is checked before the loop, so the test covers a
  // full round trip.
  const struct {
    QLineEdit::EchoMode echo;
    bool checked;
    const char* description;
  } states[] = {{QLineEdit::Normal, true, "The password is shown"},
                {QLineEdit::Password, false, "The password is hidden"}};
  EXPECT_FALSE(iface->state().checked);
  EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("The password is hidden"));
  for (const auto& s : states) {
    SCOPED_TRACE(s.description);
    GetParam().operate(*this, toggle);
    // A shortcut clicks the button the way a user sees it pressed, a moment later.
    EXPECT_TRUE(RunUntil([&] { return toggle->isChecked() == s.checked; }, std::chrono::seconds(10)));
    // The entry, the button and its accessible interface are compared separately, because the
    // characters could be visible while a screen reader still announces them as hidden.
    EXPECT_EQ(password->echoMode(), s.echo);
    EXPECT_EQ(toggle->isChecked(), s.checked);
    EXPECT_EQ(iface->state().checked, s.checked);
    EXPECT_EQ(iface->text(QAccessible::Description), QString::fromLatin1(s.description));
    // The name stays the same in both states; the checked flag and the description carry the
    // change. A name that switched to "Hide password" would contradict a checked button.
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Show password"));
  }
  // Two changes of echo mode must leave the typed text itself alone.
  EXPECT_EQ(password->text(), QStringLiteral("secret"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PasswordToggleTest,
    ::testing::Values(ToggleCase{"SpaceWhenFocused",
                                 [](SignInKeyboardTest&, QToolButton* toggle) {
                                   toggle->setFocus(Qt::TabFocusReason);
                                   Type(Qt::Key_Space);
                                 }},
                      ToggleCase{"ShortcutFromThePasswordEntry",
                                 [](SignInKeyboardTest&, QToolButton* toggle) {
                                   // The button's parent is the password entry, so the shortcut is
                                   // tried with the focus in the entry and not on the button.
                                   auto* entry = qobject_cast<QWidget*>(toggle->parent());
                                   entry->setFocus(Qt::TabFocusReason);
                                   // The key comes from the screen's own function, so the test
                                   // follows a change of shortcut. Just the first combination of
                                   // the sequence is sent, so a shortcut of several strokes would
                                   // not be completed.
                                   const QKeySequence key = PasswordToggleShortcut();
                                   Type(key[0].key(), key[0].keyboardModifiers());
                                 }},
                      ToggleCase{"Click", [](SignInKeyboardTest&,
                                             QToolButton* toggle) { QTest::mouseClick(toggle, Qt::LeftButton); }}),
    [](const ::testing::TestParamInfo<ToggleCase>& param) { return std::string(param.param.name); });

TEST_F(SignInKeyboardTest, ShowHideButtonSitsInsideThePasswordEntry) {
  Start();
  auto* password = Find<QLineEdit>("passwordEntry");
  auto* toggle = Find<QToolButton>("passwordToggle");
  EXPECT_TRUE(toggle->isVisible());
  // The button's geometry is in its parent's coordinates, and the parent is the entry, so it can
  // be compared with the entry's rect() without mapping.
  EXPECT_TRUE(password->rect().contains(toggle->geometry())) << "within the entry";
  EXPECT_GE(password->textMargins().right(), toggle->width()) << "typed text never runs under it";
}

// How each dialog of the screen presents itself: title in bold inside the dialog, message
// centred.
struct LookCase {
  const char* name;
  std::function<QDialog*(QWidget* parent)> open;
  const char* title;
  const char* message;  // null: the long form, whose text scrolls in a text area
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class DialogLookTest : public SignInKeyboardTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(DialogLookTest, TitleIsBoldAndMessageCentred) {
  // The dialogs are opened directly over the window, so no login is sent and the service's script
  // does not matter.
  Start();
  QDialog* dialog = GetParam().open(window.get());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(RunUntil([&] { return dialog->isVisible(); }));
  EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(GetParam().title));
  auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QString::fromLatin1(GetParam().title));
  EXPECT_TRUE(title->font().bold());
  EXPECT_TRUE(title->isVisible());
  if (GetParam().message != nullptr) {
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("dialogMessage"));
    ASSERT_NE(message, nullptr);
    // Messages are decoded as UTF-8 because one case holds Chinese text, which Latin-1 would turn
    // into other characters.
    EXPECT_EQ(message->text(), QString::fromUtf8(GetParam().message));
    // text() returns the same string whether or not markup is interpreted, so the format is
    // checked as well. In the Failure case it makes the <b> tags appear as typed instead of
    // turning the words bold.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(message->font().bold());
    // Both positions are mapped to the dialog, so the comparison holds even if the labels have
    // different parents.
    EXPECT_LT(title->mapTo(dialog, QPoint(0, 0)).y(), message->mapTo(dialog, QPoint(0, 0)).y()) << "title above";
  } else {
    auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("errorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_LT(title->mapTo(dialog, QPoint(0, 0)).y(), text->mapTo(dialog, QPoint(0, 0)).y()) << "title above";
  }
  // A failed assertion above returns before this point; the dialog is then closed by
  // CloseAllDialogs in TearDown.
  if (auto* progress = qobject_cast<ProgressDialog*>(dialog)) {
    progress->dismiss();
  } else {
    dialog->close();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogLookTest,
                         ::testing::Values(LookCase{"EmptyFields",
                                                    [](QWidget* parent) {
                                                      return OpenInformationDialog(
                                                          parent, QStringLiteral("Error"),
                                                          QStringLiteral("Please enter email and password"));
                                                    },
                                                    "Error", "Please enter email and password"},
                                           LookCase{"Failure",
                                                    [](QWidget* parent) {
                                                      return OpenFailureDialog(
                                                          parent, QStringLiteral("登录失败: <b>邮箱或密码错误</b>"));
                                                    },
                                                    "Error", "登录失败: <b>邮箱或密码错误</b>"},
                                           LookCase{"LongFailure",
                                                    [](QWidget* parent) {
                                                      // 5000 characters are enough to bring up the long
                                                      // form, where the text sits in "errorText" and there
                                                      // is no message label to check.
                                                      return OpenFailureDialog(parent, QString(5000, QLatin1Char('x')));
                                                    },
                                                    "Error", nullptr},
                                           LookCase{"Progress",
                                                    [](QWidget* parent) {
                                                      // The window passed as parent owns the dialog and
                                                      // deletes it if it still exists when the window
                                                      // goes.
                                                      auto* progress = new ProgressDialog(parent);
                                                      progress->show();
                                                      return progress;
                                                    },
                                                    "Logging in", "Authenticating..."}),
                         [](const ::testing::TestParamInfo<LookCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace corvanta::app

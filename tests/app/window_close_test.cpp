// Closing the main window: whatever dialog is up, the window closes (and with it the program),
// and a sign-in that finishes as the window closes stores nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/main_window.h"
#include "app/run_application.h"
#include "app/sign_in_fixture.h"
#include "app/window_system.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"

namespace corvanta::app {
namespace {

using corvanta::testing::RequestCloseFromWindowSystem;
using corvanta::testing::RunUntil;
using corvanta::testing::ScriptedService;
using corvanta::testing::VisibleDialog;

// The visible window other than the main one: the dialog that is up.
QWidget* OpenDialogOf(QWidget* window) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != window && w->isVisible() && w->parentWidget() == window) return w;
  }
  return nullptr;
}

class WindowCloseTest : public corvanta::testing::SignInFixture {
 public:
  using SignInFixture::Login;
  using SignInFixture::StartInWorkspace;
  using SignInFixture::window;
};

ScriptedService::Script RejectingScript() {
  ScriptedService::Script script;
  script.loginStatus = 401;
  return script;
}

struct DialogCase {
  const char* name;
  bool workspace;  // started with a key, else on the sign-in screen
  ScriptedService::Script script;
  std::function<void(WindowCloseTest&)> open;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class CloseOverDialogTest : public WindowCloseTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(CloseOverDialogTest, TheWindowSystemsCloseRequestClosesWindowAndDialog) {
  if (GetParam().workspace) {
    StartInWorkspace();
  } else {
    Start(GetParam().script);
  }
  GetParam().open(*this);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (dialog = OpenDialogOf(window.get())) != nullptr; }));
  // Not qWaitForWindowActive: Qt counts a dialog active as soon as its parent window is.
  ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == dialog; }));
  QSignalSpy closing(window.get(), &MainWindow::closing);

  // The user clicks the main window's close button.
  RequestCloseFromWindowSystem(window.get());
  EXPECT_FALSE(window->isVisible()) << "the close request was dropped";
  EXPECT_EQ(closing.count(), 1);
  EXPECT_TRUE(RunUntil([&] { return OpenDialogOf(window.get()) == nullptr; })) << "the dialog is left on screen";
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, CloseOverDialogTest,
    ::testing::Values(
        DialogCase{"EmptyFields", false, {}, [](WindowCloseTest& test) { test.Login(QString(), QString()); }},
        DialogCase{"Failure", false, RejectingScript(),
                   [](WindowCloseTest& test) {
                     test.Login(QStringLiteral("user@example.com"), QStringLiteral("wrong"));
                     ASSERT_TRUE(RunUntil([] { return VisibleDialog(QStringLiteral("failureDialog")) != nullptr; }));
                   }},
        DialogCase{"About",
                   true,
                   {},
                   [](WindowCloseTest& test) {
                     auto* about = test.window->findChild<QPushButton*>(QStringLiteral("aboutButton"));
                     ASSERT_NE(about, nullptr);
                     QTest::mouseClick(about, Qt::LeftButton);
                   }}),
    [](const ::testing::TestParamInfo<DialogCase>& param) { return std::string(param.param.name); });

// While a dialog is up the window's content cannot be used, as with any modal dialog; once it is
// gone, the content works again.
TEST_F(WindowCloseTest, ContentIsBlockedOnlyWhileTheAboutDialogIsUp) {
  StartInWorkspace();
  auto* about = window->findChild<QPushButton*>(QStringLiteral("aboutButton"));
  auto* send = window->findChild<QPushButton*>(QStringLiteral("sendButton"));
  ASSERT_TRUE(about != nullptr && send != nullptr);
  QTest::mouseClick(about, Qt::LeftButton);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (dialog = OpenDialogOf(window.get())) != nullptr; }));
  EXPECT_FALSE(send->isEnabled());
  dialog->close();
  ASSERT_TRUE(RunUntil([&] { return OpenDialogOf(window.get()) == nullptr; }));
  EXPECT_TRUE(send->isEnabled());
}

// A window destroyed with a dialog still up (its owner tears it down) takes the dialog with it
// without the dialog calling back into the half-destroyed window.
TEST_F(WindowCloseTest, WindowDestroyedWithADialogUpGoesQuietly) {
  Start();
  Login(QString(), QString());
  QWidget* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (dialog = OpenDialogOf(window.get())) != nullptr; }));
  // One dialog closed but not yet deleted, one still up.
  dialog->close();
  Login(QString(), QString());
  ASSERT_TRUE(RunUntil([&] { return OpenDialogOf(window.get()) != nullptr; }));
  window.reset();
  EXPECT_EQ(VisibleDialog(QStringLiteral("emptyFieldsDialog")), nullptr);
}

// The worker's result is already waiting in the event queue when the close request comes: the
// close is handled first, and the result after it must find nothing to do.
TEST_F(WindowCloseTest, SignInResultQueuedBehindTheCloseStoresNothing) {
  ScriptedService::Script script;
  script.holdLogin = true;
  Start(script);
  auto* screen = qobject_cast<SignInScreen*>(window->centralWidget());
  ASSERT_NE(screen, nullptr);
  QSignalSpy dropped(screen, &SignInScreen::staleOutcomeDropped);
  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));
  ASSERT_TRUE(service->WaitUntilHeld());

  // The outcome is handed to the UI thread as a call queued on the application object. Just
  // before it is delivered, the user's close request is handled, as if it had come first.
  struct CloseFirst : QObject {
    QWidget* window = nullptr;
    bool closed = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (!closed && watched == qApp && event->type() == QEvent::MetaCall) {
        closed = true;
        RequestCloseFromWindowSystem(window);
      }
      return false;
    }
  } closeFirst;
  closeFirst.window = window.get();
  qApp->installEventFilter(&closeFirst);
  service->Release();
  const bool handled = RunUntil([&] { return dropped.count() > 0 || window->chatUI() != nullptr; });
  qApp->removeEventFilter(&closeFirst);

  ASSERT_TRUE(handled);
  EXPECT_TRUE(closeFirst.closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_EQ(window->chatUI(), nullptr) << "the workspace was built after the close";
  EXPECT_TRUE(config.APIKey.empty());
  EXPECT_FALSE(std::filesystem::exists(home.dataDir() + "/config.enc"));
  EXPECT_FALSE(std::filesystem::exists(home.dataDir() + "/config.json"));
  EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
}

}  // namespace
}  // namespace corvanta::app

// The sign-in screen against a service that fails badly: an untrusted certificate, a redirect
// loop, a 50 MB error page and a byte-a-second trickle. Each ends in the failure dialog with a
// clear message, the window never freezes, and the screen is ready for another attempt.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/run_application.h"
#include "app/sign_in_screen.h"
#include "config/config.h"
#include "dev_service.h"
#include "fault/heartbeat.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

QDialog* VisibleFailureDialog() { return VisibleDialog(QStringLiteral("failureDialog")); }

class SignInFaultTest : public ::testing::Test {
 protected:
  // The address is replaced after the configuration loads and before the window is made from it,
  // so the sign-in goes to the test's service.
  void Start(const std::string& baseURL) {
    config = app::LoadConfigOrDefaults();
    config.APIBaseURL = baseURL;
    auto opened = storage::NewSQLiteStore(config.DataDir);
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
    window = app::OpenMainWindow(config, *store);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void TearDown() override {
    // Runs before the members are destroyed: the dialog closes first, then the window goes, and
    // RunPending handles events still queued while the store exists.
    if (QDialog* d = VisibleFailureDialog()) d->close();
    window.reset();
    RunPending();
  }

  // Null when the central widget is not a sign-in screen.
  app::SignInScreen* screen() { return qobject_cast<app::SignInScreen*>(window->centralWidget()); }

  void Login() {
    FindChild<QLineEdit>(window.get(), "emailEntry")->setText(QStringLiteral("me@example.com"));
    FindChild<QLineEdit>(window.get(), "passwordEntry")->setText(QStringLiteral("pw"));
    QTest::mouseClick(FindChild<QPushButton>(window.get(), "loginButton"), Qt::LeftButton);
  }

  // The failure dialog's text once it shows; the screen is then usable again.
  std::string FailureAfterLogin() {
    Login();
    QDialog* dialog = nullptr;
    EXPECT_TRUE(RunUntil([&] { return (dialog = VisibleFailureDialog()) != nullptr; }));
    if (dialog == nullptr) return "no failure dialog";
    std::string text = DialogText(dialog).toStdString();
    dialog->close();
    EXPECT_TRUE(
        RunUntil([&] { return VisibleFailureDialog() == nullptr && screen() != nullptr && screen()->isEnabled(); }));
    return text;
  }

  // Members are destroyed in reverse order, so the window goes before the store it was opened on,
  // and the temporary home goes last.
  TempHome home;
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<app::MainWindow> window;
};

TEST_F(SignInFaultTest, UntrustedCertificateNamesTheAddress) {
  devservice::ServiceOptions options;
  options.stateDir = home.path() + "/service";
  auto service = devservice::DevService::Start(options);
  ASSERT_TRUE(service) << service.error().message();
  Start((*service)->baseURL());
  const std::string text = FailureAfterLogin();
  const std::string start = "获取CSRF令牌失败: Get \"" + (*service)->baseURL() + "/login\": ";
  EXPECT_TRUE(text.starts_with(start)) << text;
  // The search begins after the prefix, so the address itself cannot supply the word.
  EXPECT_NE(text.find("certificate", start.size()), std::string::npos) << text;
}

TEST_F(SignInFaultTest, RedirectLoopEndsAfterTenRequests) {
  // Each reply redirects to the path just asked for, so following it never ends by itself. The
  // tenth redirect is not followed, which leaves ten requests at the server.
  RawHTTPServer service(
      [](const RawRequest& req, RawConnection& out) { out.Respond(302, "", "Location: " + req.target + "\r\n"); });
  Start(service.URL());
  EXPECT_EQ(FailureAfterLogin(), "获取CSRF令牌失败: Get \"" + service.URL() + "/login\": stopped after 10 redirects");
  EXPECT_EQ(service.Requests().size(), 10u);
}

TEST_F(SignInFaultTest, FiftyMegabyteErrorPageShowsWithoutFreezing) {
  const std::string page = LargeHTMLPage(50u << 20);
  RawHTTPServer service([&](const RawRequest& req, RawConnection& out) {
    // The token form lets the attempt get past its first step, so the large page answers the POST.
    if (req.method == "GET") {
      out.Respond(200, R"(<input name="csrf" value="tok">)");
    } else {
      out.Respond(500, page);
    }
  });
  Start(service.URL());
  Heartbeat heartbeat;
  const std::string text = FailureAfterLogin();
  // A plain comparison keeps a mismatch from printing two 50 MB strings.
  EXPECT_TRUE(text == "登录失败: 登录失败 (状态码 500): " + page) << "the whole page, exactly";
  EXPECT_LT(heartbeat.longestStall(), kFreezeLimit);
}

// A byte every 100 ms keeps the connection busy all along, yet the page would take seconds: the
// attempt's time limit runs over the whole attempt, not from the last byte, and ends it.
TEST_F(SignInFaultTest, TricklingServiceKeepsTheWindowAliveUntilTheTimeLimit) {
  RawHTTPServer service([](const RawRequest&, RawConnection& out) {
    const std::string page = R"(<input name="csrf" value="tok">)";
    // Head and page come to 39 + 31 = 70 bytes, about 7 seconds at this pace, well past the 1
    // second limit set below.
    out.Trickle("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page,
                std::chrono::milliseconds(100));
  });
  Start(service.URL());
  // The screen exists only after Start, and the limit must be in place before the login click.
  screen()->setTimeLimit(std::chrono::seconds(1));
  Heartbeat heartbeat;
  EXPECT_EQ(FailureAfterLogin(), "sign-in timed out after 1 second");
  EXPECT_LT(heartbeat.longestStall(), kFreezeLimit);
  // Without a single tick, a short longest stall would prove nothing.
  EXPECT_GT(heartbeat.ticks(), 0);
}

}  // namespace
}  // namespace corvanta::testing

// The shell on the offscreen platform: the main window, the sign-in screen and its dialogs,
// against a scripted service on loopback, the real store and the real configuration files.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/run_application.h"
#include "app/scripted_service.h"
#include "app/sign_in_fixture.h"
#include "app/sign_in_screen.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"
#include "support/temp_home.h"

namespace corvanta::app {
namespace {

using corvanta::testing::DialogText;
using corvanta::testing::RunUntil;
using corvanta::testing::ScriptedService;
using corvanta::testing::VisibleDialog;
using dialogs::MessageDialog;

// Decodes the bytes as UTF-8, so expected texts built as std::string, such as an error message
// with Chinese in it, can be compared with what a dialog shows.
QString Q(const std::string& s) { return QString::fromStdString(s); }

using SignInTest = corvanta::testing::SignInFixture;

TEST_F(SignInTest, FirstStartShowsTheSignInColumnInTheTitledWindow) {
  Start();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvanta Chat v1.0.1"));
  EXPECT_EQ(window->size(), QSize(1200, 800));
  ASSERT_TRUE(OnSignInScreen());
  EXPECT_EQ(window->chatUI(), nullptr);

  auto* column = Find<QWidget>("signInColumn");
  QList<QWidget*> items;
  // Rows are collected by layout position, so the checks below also fix their order. A spacer or
  // nested layout would put a null here, which still counts towards the size but fails the null
  // check after its cast.
  for (int i = 0; i < column->layout()->count(); ++i) items.append(column->layout()->itemAt(i)->widget());
  // Stops the test on a mismatch because indexes up to 7 are read below: five labels, two entries
  // and the button.
  ASSERT_EQ(items.size(), 8);
  const char* texts[] = {"", "Welcome to Corvanta Chat", "", "Please login with your account", ""};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto* label = qobject_cast<QLabel*>(items[i]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(texts[i]));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
    // Equality checks both directions: row 1, the welcome line, must be bold and the other four
    // labels must not be.
    EXPECT_EQ(label->font().bold(), i == 1);
    EXPECT_GE(label->height(), label->fontMetrics().height()) << "a blank label still takes a line";
  }
  auto* email = qobject_cast<QLineEdit*>(items[5]);
  auto* password = qobject_cast<QLineEdit*>(items[6]);
  auto* button = qobject_cast<QPushButton*>(items[7]);
  ASSERT_TRUE(email && password && button);
  EXPECT_EQ(email->placeholderText(), QStringLiteral("Email"));
  EXPECT_EQ(email->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password->placeholderText(), QStringLiteral("Password"));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(button->text(), QStringLiteral("Login"));
  EXPECT_TRUE(email->text().isEmpty() && password->text().isEmpty());

  // Every element as wide as the column, the column centred in the window.
  for (QWidget* item : items) EXPECT_EQ(item->width(), column->width()) << item->metaObject()->className();
  // Both centres are mapped into the main window's coordinates first, since rect() is local to its
  // own widget and the raw points could not be compared.
  const QPoint centre = column->mapTo(window.get(), column->rect().center());
  const QPoint windowCentre = window->centralWidget()->mapTo(window.get(), window->centralWidget()->rect().center());
  // manhattanLength() adds the horizontal and vertical distances, so being one pixel off each way
  // (1 + 1 = 2) still passes. That leaves room for integer rounding of the centres.
  EXPECT_LE((centre - windowCentre).manhattanLength(), 2);
  EXPECT_LT(column->width(), window->width() / 2) << "the column keeps its natural width";
}

TEST_F(SignInTest, EmptyFieldShowsInformationDialogAndSendsNothing) {
  Start();
  const struct {
    const char* email;
    const char* password;
  } cases[] = {{"", ""}, {"user@example.com", ""}, {"", "secret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " / " + c.password);
    Login(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
    // Looked up without waiting: the dialog has to be up by the time Login returns.
    auto* box = qobject_cast<MessageDialog*>(VisibleDialog(QStringLiteral("emptyFieldsDialog")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind(), MessageDialog::Kind::Information);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(box->text(), QStringLiteral("Please enter email and password"));
    EXPECT_EQ(box->parentWidget(), window.get());
    // Modal over the window: nothing on the screen can be used while it is up.
    EXPECT_FALSE(Find<QLineEdit>("emailEntry")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("loginButton")->isEnabled());
    EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
    const QList<QAbstractButton*> buttons = box->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->text(), QStringLiteral("OK"));
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    // The next round looks for a dialog of the same name, so this one has to be gone first;
    // otherwise the lookup could find the old box and pass without a new one.
    EXPECT_TRUE(RunUntil([] { return VisibleDialog(QStringLiteral("emptyFieldsDialog")) == nullptr; }));
  }
  // Counted once after the loop, so a request sent in any of the three rounds would show here.
  EXPECT_EQ(service->hits(), 0);
  EXPECT_TRUE(OnSignInScreen());
  EXPECT_TRUE(Find<QLineEdit>("emailEntry")->isEnabled());
}

// Both entries are filled first, so a submission triggered by a key would get past the empty-field
// check and show up as a progress dialog or a request.
TEST_F(SignInTest, ReturnInEitherEntryDoesNothing) {
  Start();
  Find<QLineEdit>("emailEntry")->setText(QStringLiteral("user@example.com"));
  Find<QLineEdit>("passwordEntry")->setText(QStringLiteral("secret"));
  for (const char* name : {"emailEntry", "passwordEntry"}) {
    QTest::keyClick(Find<QLineEdit>(name), Qt::Key_Return);
    // The main Return key and the keypad's Enter are separate key codes in Qt, so each is pressed
    // in each entry.
    QTest::keyClick(Find<QLineEdit>(name), Qt::Key_Enter);
  }
  // An attempt would have put the progress dialog up before returning.
  EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
  EXPECT_EQ(VisibleDialog(QStringLiteral("emptyFieldsDialog")), nullptr);
  EXPECT_EQ(service->hits(), 0);
}

TEST_F(SignInTest, RejectedLoginShowsTheServiceErrorAndKeepsTheFields) {
  ScriptedService::Script script;
  // Holding the answer keeps the attempt in flight for as long as the progress dialog is examined;
  // the 401 goes out only on Release().
  script.holdLogin = true;
  script.loginStatus = 401;
  Start(script);
  // Blanks are part of what was typed and go out unchanged.
  const QString email = QStringLiteral(" user@example.com ");
  const QString password = QStringLiteral(" pass word ");
  Login(email, password);

  // While the service thinks: the progress dialog, which the user cannot dismiss.
  auto* progress = VisibleDialog(QStringLiteral("progressDialog"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("Logging in"));
  // Nothing on the screen can be used meanwhile.
  EXPECT_FALSE(Find<QLineEdit>("emailEntry")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("passwordEntry")->isEnabled());
  ASSERT_NE(progress->findChild<QLabel*>(), nullptr);
  bool hasMessage = false;
  // One matching label is enough, so the dialog may contain other labels besides the message.
  for (auto* label : progress->findChildren<QLabel*>()) hasMessage |= label->text() == "Authenticating...";
  EXPECT_TRUE(hasMessage);
  auto* bar = progress->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->minimum(), 0);
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
  // percentage.
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_GE(bar->width(), 200);
  EXPECT_TRUE(progress->findChildren<QAbstractButton*>().isEmpty());
  EXPECT_FALSE(progress->windowFlags() & Qt::WindowCloseButtonHint);
  // Escape rejects an ordinary QDialog and close() sends it a close event. The dialog has to
  // withstand both, as well as having no button and no close hint.
  QTest::keyClick(progress, Qt::Key_Escape);
  progress->close();
  EXPECT_TRUE(progress->isVisible());

  // The credentials are read only once the request has reached the service; the dialog appears
  // before that, so reading them earlier would race with the attempt.
  ASSERT_TRUE(service->WaitUntilHeld());
  EXPECT_EQ(service->lastEmail(), email.toStdString());
  EXPECT_EQ(service->lastPassword(), password.toStdString());
  service->Release();

  auto* box = qobject_cast<MessageDialog*>(WaitForDialog("failureDialog"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
  EXPECT_EQ(box->kind(), MessageDialog::Kind::Error);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
  // A 401 gets a fixed explanation without the status code, unlike the 502 case further down,
  // whose text quotes both the code and the response body.
  EXPECT_EQ(box->text(), QStringLiteral("登录失败: 邮箱或密码错误"));
  EXPECT_EQ(box->findChildren<QAbstractButton*>().size(), 1);

  EXPECT_TRUE(OnSignInScreen());
  EXPECT_FALSE(Find<QLineEdit>("emailEntry")->isEnabled()) << "the failure dialog is modal";
  QTest::mouseClick(box->findChildren<QAbstractButton*>().first(), Qt::LeftButton);
  EXPECT_TRUE(RunUntil([] { return VisibleDialog(QStringLiteral("failureDialog")) == nullptr; }));
  EXPECT_TRUE(Find<QLineEdit>("emailEntry")->isEnabled());
  // Compared with the strings as typed, so the surrounding blanks must survive in the entries too,
  // not just in the request.
  EXPECT_EQ(Find<QLineEdit>("emailEntry")->text(), email);
  EXPECT_EQ(Find<QLineEdit>("passwordEntry")->text(), password);
  EXPECT_TRUE(config.APIKey.empty());
}

TEST_F(SignInTest, WindowCanBeClosedWhileAnAttemptRuns) {
  ScriptedService::Script script;
  script.holdLogin = true;
  Start(script);
  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));
  ASSERT_NE(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
  // Makes sure the request is really in flight when the window closes, rather than still about to
  // be sent.
  ASSERT_TRUE(service->WaitUntilHeld());
  // Qt drops the window system's close request for a window that a modal window blocks; the
  // progress dialog must not be one, or the user could not quit during an attempt.
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  // Lets the held request finish after the window has closed, so that it is not left waiting when
  // the test ends.
  service->Release();
}

TEST_F(SignInTest, SuccessOpensTheWorkspaceAndTheNextStartGoesStraightThere) {
  Start();
  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));
  // chatUI() is null on the sign-in screen and set once the workspace exists, which makes it the
  // sign that the attempt succeeded.
  ASSERT_TRUE(RunUntil([&] { return window->chatUI() != nullptr; }));
  EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);
  EXPECT_EQ(VisibleDialog(QStringLiteral("failureDialog")), nullptr);
  EXPECT_EQ(config.APIKey, "sk-Test123key");
  EXPECT_FALSE(OnSignInScreen());
  EXPECT_NE(window->centralWidget(), nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvanta Chat v1.0.1"));
  EXPECT_EQ(window->size(), QSize(1200, 800));
  EXPECT_EQ(window->chatUI()->version, "1.0.1");
  EXPECT_TRUE(std::filesystem::exists(home.dataDir() + "/config.enc"));
  EXPECT_TRUE(std::filesystem::exists(home.dataDir() + "/config.json"));

  // The next start: the saved configuration points at the same service, which hears nothing.
  const int hitsBefore = service->hits();
  // Loaded afresh from disk instead of reusing the fixture's config, so the key and the service
  // address must survive being saved and read back.
  config::Config next = LoadConfigOrDefaults();
  EXPECT_EQ(next.APIKey, "sk-Test123key");
  EXPECT_EQ(next.APIBaseURL, service->baseURL());
  std::unique_ptr<MainWindow> again = OpenMainWindow(next, *store);
  again->show();
  EXPECT_NE(again->chatUI(), nullptr);
  EXPECT_EQ(qobject_cast<SignInScreen*>(again->centralWidget()), nullptr);
  // Gives work queued by the new window a chance to run before the hits are compared; a request
  // posted at start-up could otherwise go unnoticed.
  QCoreApplication::processEvents();
  EXPECT_EQ(service->hits(), hitsBefore);
}

TEST_F(SignInTest, LongErrorPageIsShownLiterallyInADialogThatFitsTheScreen) {
  // The page mixes tags with an entity, so any rendering would alter it: "&amp;" would turn into
  // "&" and the tags would vanish. The loop below grows it to at least 307200 bytes.
  std::string page = "<html><head><title>502</title></head><body><h1>Bad <b>gateway</b></h1>\n";
  while (page.size() < 300 * 1024) page += "<p>upstream timed out &amp; retried</p>\n";
  page += "</body></html>";
  ScriptedService::Script script;
  script.loginStatus = 502;
  script.loginBody = page;
  Start(script);
  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));

  QDialog* dialog = WaitForDialog("failureDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Error"));
  // Exact equality over the whole page shows that nothing was cut off, decoded or stripped on the
  // way to the dialog.
  EXPECT_EQ(DialogText(dialog), Q("登录失败: 登录失败 (状态码 502): " + page));
  EXPECT_NE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("errorText")), nullptr) << "long text scrolls";
  for (auto* label : dialog->findChildren<QLabel*>()) {
    EXPECT_LT(label->text().size(), 100) << "the page must not land in a label that may render markup";
  }
  const QRect avail = dialog->screen()->availableGeometry();
  // frameGeometry() includes the window frame, and the limit is the available area of the dialog's
  // own screen, so the button stays within reach.
  EXPECT_LE(dialog->frameGeometry().width(), avail.width());
  EXPECT_LE(dialog->frameGeometry().height(), avail.height());
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->buttons().size(), 1);
  QTest::mouseClick(buttons->buttons().first(), Qt::LeftButton);
  EXPECT_TRUE(RunUntil([] { return VisibleDialog(QStringLiteral("failureDialog")) == nullptr; }));
  EXPECT_TRUE(OnSignInScreen());
}

TEST_F(SignInTest, KeyThatCannotBeStoredIsReportedAndTheScreenStays) {
  Start();
  // A folder where the sealed key file belongs: writing it fails, whoever runs the test.
  std::filesystem::create_directories(home.dataDir() + "/config.enc");
  // The failing call is made on a copy, which yields the exact message to expect without touching
  // the config that the window works with.
  config::Config probe = config;
  const Status expected = probe.SetAPIKey("sk-Test123key");
  // If storing the key worked despite the folder, the premise would be gone and there would be no
  // error message to read from `expected`.
  ASSERT_FALSE(expected);

  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));
  QDialog* dialog = WaitForDialog("failureDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(DialogText(dialog), Q(expected.error().message()));
  EXPECT_TRUE(OnSignInScreen());
  EXPECT_EQ(window->chatUI(), nullptr);
  // Two attempts to store the key have failed by now, the probe's and the screen's, and neither
  // may leave a plain configuration file behind.
  EXPECT_FALSE(std::filesystem::exists(home.dataDir() + "/config.json"));
}

TEST_F(SignInTest, AttemptThatRunsOutOfTimeFailsAndItsLateOutcomeIsDropped) {
  ScriptedService::Script script;
  // The held answer guarantees that the time limit, and not the service, ends the attempt.
  script.holdLogin = true;
  Start(script);
  auto* screen = qobject_cast<SignInScreen*>(window->centralWidget());
  ASSERT_NE(screen, nullptr);
  screen->setTimeLimit(std::chrono::seconds(1));
  // The spy is attached before the attempt starts, so the signal cannot be missed however early it
  // comes.
  QSignalSpy dropped(screen, &SignInScreen::staleOutcomeDropped);

  Login(QStringLiteral("user@example.com"), QStringLiteral("secret"));
  QDialog* dialog = WaitForDialog("failureDialog");
  ASSERT_NE(dialog, nullptr);
  // With a limit of 1 the unit is singular, "1 second".
  EXPECT_EQ(DialogText(dialog), QStringLiteral("sign-in timed out after 1 second"));
  EXPECT_EQ(VisibleDialog(QStringLiteral("progressDialog")), nullptr);

  // The service answers after all, with a key: the abandoned attempt must not store it.
  service->Release();
  // Waiting for the drop proves that the late outcome reached the screen. Without it the checks
  // below could pass merely because the answer had not arrived yet.
  ASSERT_TRUE(RunUntil([&] { return dropped.count() > 0; }));
  EXPECT_TRUE(OnSignInScreen());
  EXPECT_EQ(window->chatUI(), nullptr);
  EXPECT_TRUE(config.APIKey.empty());
  EXPECT_FALSE(std::filesystem::exists(home.dataDir() + "/config.enc"));
}

}  // namespace
}  // namespace corvanta::app

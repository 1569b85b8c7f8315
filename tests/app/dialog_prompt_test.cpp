// A dialog's own prompt over it (the export's "already exists, replace it?") keeps the dialog
// beneath from being used while it is up, as a modal prompt does: the dialog waits inside its
// own event loop for the answer, and must not be closed, or deleted, from under it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "app/sign_in_fixture.h"
#include "app/window_system.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "support/temp_home.h"

namespace corvanta::app {
namespace {

using corvanta::testing::ReadFileOrEmpty;
using corvanta::testing::RequestCloseFromWindowSystem;
using corvanta::testing::RunPending;
using corvanta::testing::RunUntil;
using corvanta::testing::WriteFileOrFail;

// The workspace over one stored conversation, whose export would replace a file in HOME.
class ExportPromptTest : public corvanta::testing::SignInFixture {
 protected:
  void SetUp() override {
    // The file dialog waits for its prompt in an event loop of its own, which returns at once
    // once the application has been told to quit, as it is when a test closes its last window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&] { probe.exit(1); });
    if (probe.exec() != 1) GTEST_SKIP() << "an earlier test in this process ended the event loops; run this one alone";
    const config::Config defaults = config::DefaultConfig();
    auto opened = storage::NewSQLiteStore(defaults.DataDir);
    ASSERT_TRUE(opened) << opened.error().message();
    storage::Session session{NewUUIDv4(), "chat", "Plans", NowLocal(), NowLocal(), {}, storage::Metadata{}};
    ASSERT_TRUE((*opened)->CreateSession(session));
    ASSERT_TRUE((*opened)->SaveMessage({NewUUIDv4(), session.ID, "user", "hello", NowLocal()}));
    ASSERT_TRUE((*opened)->Close());
    WriteFileOrFail(existing, "kept");
    StartInWorkspace();
  }

  void TearDown() override {
    SignInFixture::TearDown();
    QGuiApplication::setQuitOnLastWindowClosed(true);
  }

  // Opens the export's save dialog from the session row's context menu, as the user does.
  QFileDialog* OpenExportDialog() {
    auto* list = Find<QListView>("sessionList");
    const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row, list->viewport()->mapToGlobal(row));
    QApplication::sendEvent(list->viewport(), &menuEvent);
    auto* menu = list->findChild<QMenu*>();
    if (menu == nullptr) return nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text().startsWith(QStringLiteral("Export"))) action->trigger();
    }
    menu->close();
    QFileDialog* dialog = nullptr;
    RunUntil([&] { return (dialog = window->findChild<QFileDialog*>()) != nullptr && dialog->isVisible(); });
    return dialog;
  }

  // Chooses the existing file and presses Save; `whilePrompting` runs once the prompt is up,
  // inside the dialog's wait for the answer. Returns when the dialog has its answer.
  void SaveOverTheFile(QFileDialog* dialog, const std::function<void(QMessageBox* prompt)>& whilePrompting) {
    dialog->selectFile(QString::fromStdString(existing));
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
      QMessageBox* prompt = dialog != nullptr ? dialog->findChild<QMessageBox*>() : nullptr;
      if (prompt == nullptr || !prompt->isVisible()) return;
      poll.stop();
      ran = true;
      whilePrompting(prompt);
    });
    poll.start();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QAbstractButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_TRUE(save != nullptr && save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(ran) << "no prompt came up";
  }

  const std::string existing = home.path() + "/Plans.md";
};

TEST_F(ExportPromptTest, TheSaveDialogCannotBeClosedWhileItsReplacePromptIsUp) {
  QPointer<QFileDialog> dialog = OpenExportDialog();
  ASSERT_NE(dialog, nullptr);
  SaveOverTheFile(dialog, [&](QMessageBox* prompt) {
    // Escape and a click on Cancel in the dialog beneath, and its window's close button.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    QTest::keyClick(name, Qt::Key_Escape);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    RequestCloseFromWindowSystem(dialog);
    RunPending();
    ASSERT_NE(dialog, nullptr) << "the dialog was deleted while waiting for its prompt";
    EXPECT_TRUE(dialog->isVisible());
    prompt->button(QMessageBox::No)->click();
  });
  RunPending();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible()) << "after No the user picks another name";
  EXPECT_EQ(ReadFileOrEmpty(existing), "kept");

  // Once the prompt is answered, the dialog works as before.
  QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Escape);
  EXPECT_TRUE(RunUntil([&] { return dialog == nullptr; }));
}

TEST_F(ExportPromptTest, ClosingTheWindowWhileThePromptIsUpClosesEverything) {
  QPointer<QFileDialog> dialog = OpenExportDialog();
  ASSERT_NE(dialog, nullptr);
  QPointer<QMessageBox> asked;
  SaveOverTheFile(dialog, [&](QMessageBox* prompt) {
    asked = prompt;
    EXPECT_TRUE(RequestCloseFromWindowSystem(window.get()));
  });
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(RunUntil([&] { return dialog == nullptr && asked == nullptr; }));
  EXPECT_EQ(ReadFileOrEmpty(existing), "kept");
}

}  // namespace
}  // namespace corvanta::app

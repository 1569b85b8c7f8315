// The workspace's widgets: toolbar, About, the session list and what it opens.
#include <sqlite3.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QSplitter>
#include <algorithm>
#include <chrono>

#include "chat/message_list_view.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "support/gui_helpers.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

// `updated` fills both time fields, so a session made here starts out as if it had not been
// touched since its creation.
storage::Session MakeSession(const std::string& title, ZonedTime updated) {
  return storage::Session{NewUUIDv4(), "chat", title, updated, updated, {}, storage::Metadata{}};
}

// The number comes first, so each text identifies its place in the order. The 200 letters make 30
// such rows too tall for the view, without which opening at the top could not be told from opening
// at the bottom.
std::string MessageText(int i) { return "message " + std::to_string(i) + " " + std::string(200, 'x'); }

// Clicks the centre of the row in viewport coordinates, so the row has to be in view. The click is
// handled before this returns, and callers check the result without waiting.
void ClickRow(QListView* list, int row) {
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

TEST_F(WorkspaceTest, ToolbarHoldsItsControlsInOrderAndAboutOpensWithoutBlocking) {
  Build();
  auto* bar = find<QWidget>("toolbar");
  auto* row = qobject_cast<QHBoxLayout*>(bar->layout());
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->count(), 5);
  const auto textOf = [&](int i) -> QString {
    QWidget* w = row->itemAt(i)->widget();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
  };
  EXPECT_EQ(textOf(0), "New Session");
  EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
  EXPECT_EQ(textOf(2), "v1.0.1");
  EXPECT_EQ(textOf(3), "Settings");
  EXPECT_EQ(textOf(4), "About");

  // New Session at the left edge, the other three packed at the right edge.
  auto* label = find<QLabel>("versionLabel");
  auto* about = find<QPushButton>("aboutButton");
  EXPECT_LT(find<QPushButton>("newSessionButton")->geometry().right(), label->geometry().left() - 100);
  EXPECT_LT(label->geometry().right(), find<QPushButton>("settingsButton")->geometry().left());
  EXPECT_GE(about->geometry().right(), bar->width() - 20);

  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  EXPECT_EQ(label->font().family(), mono.family());
  EXPECT_FALSE(label->font().bold());
  EXPECT_FALSE(label->font().italic());

  // The empty workspace: both lists empty, the input ready.
  EXPECT_EQ(find<QListView>("sessionList")->model()->rowCount(), 0);
  EXPECT_EQ(ui->messageList->model()->rowCount(), 0);
  EXPECT_EQ(ui->inputEntry->placeholderText(), "Type your message here...");
  EXPECT_GE(ui->inputEntry->viewport()->height(), 3 * ui->inputEntry->fontMetrics().lineSpacing());
  // Return is a line break, never a send.
  ui->inputEntry->setFocus();
  QTest::keyClicks(ui->inputEntry, "a");
  QTest::keyClick(ui->inputEntry, Qt::Key_Return);
  QTest::keyClick(ui->inputEntry, Qt::Key_Enter);
  EXPECT_EQ(ui->inputEntry->toPlainText(), "a\n\n");
  EXPECT_FALSE(ui->currentSession.has_value());
  EXPECT_TRUE(storedSessions().empty());
  EXPECT_NE(window->findChild<QLabel*>(), nullptr);
  QStringList labels;
  for (QLabel* l : window->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Recent Sessions"));
  EXPECT_TRUE(labels.contains("Messages"));

  // The click returns at once (no nested loop) with the dialog open over the window.
  QTest::mouseClick(about, Qt::LeftButton);
  QMessageBox* box = VisibleTopLevel<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), window.get());
  EXPECT_EQ(box->windowTitle(), "About");
  EXPECT_EQ(box->text(), "Corvanta Chat v1.0.1\n\nAI Conversation Client");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_NE(box->windowModality(), Qt::NonModal);
  QPointer<QMessageBox> guard(box);
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(RunUntil([&] { return guard.isNull() || !guard->isVisible(); }));
}

TEST_F(WorkspaceTest, SplitterGivesTheSidebarAFifthUntilTheUserDrags) {
  Build();
  auto* splitter = find<QSplitter>("workspaceSplitter");
  // The cast keeps this from being an integer division, which would give 0 for any sidebar
  // narrower than the splitter.
  const auto share = [&] { return double(splitter->sizes()[0]) / splitter->width(); };
  EXPECT_NEAR(share(), 0.2, 0.02);
  window->resize(1600, 700);
  // The splitter gets its new width through the layout, so its sizes are read only once that has
  // happened.
  EXPECT_TRUE(RunUntil([&] { return splitter->width() > 1200; }));
  EXPECT_NEAR(share(), 0.2, 0.02);

  // A user's drag stands through later resizes.
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(handle, grip + QPoint(300, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip + QPoint(300, 0));
  const int dragged = splitter->sizes()[0];
  // A fifth of the splitter is at most about 320 pixels in this window, so more than 400 can only
  // come from the drag.
  ASSERT_GT(dragged, 400);
  window->resize(1400, 700);
  EXPECT_TRUE(RunUntil([&] { return splitter->width() < 1500; }));
  // Going back to the automatic split would give 0.2 again. A sidebar of over 400 pixels in at
  // most 1600 is already above 0.25 and has to stay there.
  EXPECT_GT(share(), 0.25);
}

TEST_F(WorkspaceTest, SessionListShowsTheFiftyNewestAndNothingCreatedDuringTheRun) {
  // Stored out of order, so only the update times can give the expected order.
  const ZonedTime base = NowLocal();
  std::vector<int> order(55);
  // 17 and 55 share no factor, so this takes each number from 0 to 54 once: 0, 17, 34, 51, 13 and
  // so on.
  for (int i = 0; i < 55; ++i) order[i] = (i * 17) % 55;
  for (int i : order) {
    ZonedTime t = base;
    // A higher number is a newer session: Session 0 is 100 minutes old and Session 54 is 46
    // minutes old.
    t.instant -= std::chrono::minutes(100 - i);
    ASSERT_TRUE(store->CreateSession(MakeSession("Session " + std::to_string(i), t)).has_value());
  }
  Build();
  auto* list = find<QListView>("sessionList");
  ASSERT_EQ(list->model()->rowCount(), 50);
  for (int row = 0; row < 50; ++row) {
    // Row 0 is Session 54 and row 49 is Session 5, so the five oldest, 4 to 0, are the ones left
    // out.
    EXPECT_EQ(list->model()->index(row, 0).data().toString().toStdString(), "Session " + std::to_string(54 - row));
  }

  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  ASSERT_TRUE(ui->currentSession.has_value());
  // The new session is in the store, 55 + 1, so its absence from the list below is not a failure
  // to save it.
  EXPECT_EQ(storedSessions().size(), 56u);
  EXPECT_EQ(list->model()->rowCount(), 50);
  for (int row = 0; row < 50; ++row) {
    EXPECT_NE(list->model()->index(row, 0).data().toString().toStdString(), ui->currentSession->Title);
  }
}

TEST_F(WorkspaceTest, ABrokenStoreLeavesTheListEmptyAndASendKeepsItsText) {
  ASSERT_TRUE(store->CreateSession(MakeSession("Hidden", NowLocal())).has_value());
  ASSERT_TRUE(store->Close().has_value());
  Build();
  EXPECT_EQ(find<QListView>("sessionList")->model()->rowCount(), 0);
  EXPECT_EQ(VisibleTopLevel<QMessageBox>(), nullptr);

  // No session can be made, so the message has nowhere to go: it stays in the input.
  Send("keep me");
  EXPECT_FALSE(ui->currentSession.has_value());
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_EQ(ui->inputEntry->toPlainText(), "keep me");
  EXPECT_EQ(VisibleTopLevel<QMessageBox>(), nullptr);
}

TEST_F(WorkspaceTest, SelectingARowOpensItsSessionOnlyWhenTheSelectionMoves) {
  const ZonedTime now = NowLocal();
  std::vector<storage::Session> sessions;
  for (int i = 0; i < 3; ++i) {
    ZonedTime t = now;
    t.instant -= std::chrono::hours(i + 1);
    sessions.push_back(MakeSession("S" + std::to_string(i), t));
    ASSERT_TRUE(store->CreateSession(sessions.back()).has_value());
  }
  // The first session gets enough messages to scroll, saved newest first: it must open
  // oldest first and at its top.
  for (int i = 29; i >= 0; --i) {
    ZonedTime t = now;
    // Message i is two hours less i seconds old, so a higher number is a later message, and the
    // order by time is the reverse of the order of saving.
    t.instant -= std::chrono::hours(2) - std::chrono::seconds(i);
    const std::string text = MessageText(i);
    ASSERT_TRUE(store->SaveMessage({NewUUIDv4(), sessions[0].ID, i % 2 ? "assistant" : "user", text, t}).has_value());
  }
  ASSERT_TRUE(store->SaveMessage({NewUUIDv4(), sessions[1].ID, "user", "in S1", now}).has_value());
  // SaveMessage made S0 and S1 newer; the list order is S1, S0, S2.
  Build();
  auto* list = find<QListView>("sessionList");
  ASSERT_EQ(list->model()->rowCount(), 3);
  // Fixes which row is S0 before anything is clicked, since the rows used below depend on this
  // order.
  ASSERT_EQ(list->model()->index(1, 0).data().toString(), "S0");

  ClickRow(list, 1);
  ASSERT_TRUE(ui->currentSession.has_value());
  EXPECT_EQ(ui->currentSession->ID, sessions[0].ID);
  ASSERT_EQ(ui->messages.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    // The messages were saved from 29 down to 0, so finding them from 0 up shows that they are
    // ordered by their times.
    EXPECT_EQ(ui->messages[i].Content, MessageText(i));
  }
  EXPECT_EQ(ui->messageList->model()->rowCount(), 30);
  EXPECT_EQ(ui->messageList->indexAt(QPoint(5, 2)).row(), 0);

  // "New Session" empties the list; selecting the still-selected row again does nothing.
  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  const std::string fresh = ui->currentSession->ID;
  EXPECT_NE(fresh, sessions[0].ID);
  EXPECT_EQ(ui->messageList->model()->rowCount(), 0);
  // The row kept its selection when the new session was made, so this click changes no selection
  // and must not replace the fresh session.
  ClickRow(list, 1);
  EXPECT_EQ(ui->currentSession->ID, fresh);
  EXPECT_TRUE(ui->messages.empty());

  // Another row first, then this one again: both open.
  ClickRow(list, 0);
  EXPECT_EQ(ui->currentSession->ID, sessions[1].ID);
  ASSERT_EQ(ui->messages.size(), 1u);
  ClickRow(list, 1);
  EXPECT_EQ(ui->currentSession->ID, sessions[0].ID);

  // The keyboard goes through the same handler.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  // Down moves from row 1 to row 2, which is S2, the session without messages.
  EXPECT_EQ(ui->currentSession->ID, sessions[2].ID);

  // A listed session that can no longer be read changes nothing.
  sqlite3* db = nullptr;
  // A second connection to the same database file removes the session without the application
  // hearing of it, so its row stays in the list.
  ASSERT_EQ(sqlite3_open((home.path() + "/corvanta.db").c_str(), &db), SQLITE_OK);
  const std::string sql = "DELETE FROM sessions WHERE id = '" + sessions[1].ID + "'";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The selection does move here, so the session is asked for and the read fails. S2 has to stay
  // open, with its empty message list.
  ClickRow(list, 0);
  EXPECT_EQ(ui->currentSession->ID, sessions[2].ID);
  EXPECT_TRUE(ui->messages.empty());
}

}  // namespace
}  // namespace corvanta::testing

// The marks under a row's role line while replies are on their way and when a call failed, and
// what assistive technology hears of them: the row's description, the list's busy state and the
// announcement of a failed call.
#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QPushButton>

#include "accessibility_recorder.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/reply_announcer.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

const std::string kWaiting = "waiting for a reply";
const std::string kFailed = "request failed";

class MarksTest : public WorkspaceTest {
 protected:
  // Each row as shown: "role: content", and its mark line in brackets when it has one.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    const QAbstractItemModel* model = ui->messageList->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const auto& m = ui->messages[static_cast<std::size_t>(row)];
      const std::string mark = Mark(row);
      out.push_back(m.Role + ": " + m.Content + (mark.empty() ? "" : " [" + mark + "]"));
    }
    return out;
  }
  std::string Mark(int row) const {
    return ui->messageList->model()->index(row, 0).data(chat::MessageListModel::kMarkRole).toString().toStdString();
  }

  QAccessibleInterface* List() const { return QAccessible::queryAccessibleInterface(ui->messageList); }
  // Each row's accessible description, which a screen reader gives after the row's name.
  std::vector<std::string> Descriptions() const {
    std::vector<std::string> out;
    for (int row = 0; row < List()->childCount(); ++row) {
      out.push_back(List()->child(row)->text(QAccessible::Description).toStdString());
    }
    return out;
  }
  bool Busy() const { return List()->state().busy; }
  // State changes of the list that concern its busy state, as the bridge hears them.
  std::size_t BusyChanges() const { return recorder.of(QAccessible::StateChanged, ui->messageList).size(); }
  std::size_t DescriptionChanges(int row) const {
    return recorder.of(QAccessible::DescriptionChanged, ui->messageList, row).size();
  }

  bool WaitForShown(std::size_t n) {
    return RunUntil([&] { return ui->messages.size() >= n; });
  }
  bool WaitForRequests(std::size_t n) {
    return RunUntil([&] { return server.requests().size() >= n; });
  }

  AccessibilityRecorder recorder;
};

TEST_F(MarksTest, AUserMessageWaitsForItsReplyAndTheListIsBusyMeanwhile) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  EXPECT_FALSE(Busy());
  recorder.clear();
  Send("hello");
  EXPECT_EQ(Rows(), std::vector<std::string>{"user: hello [waiting for a reply]"});
  EXPECT_EQ(Descriptions(), std::vector<std::string>{kWaiting});
  EXPECT_TRUE(Busy());
  EXPECT_EQ(BusyChanges(), 1u);
  // The row's name is its role and text, as before: the mark is said after it.
  EXPECT_EQ(List()->child(0)->text(QAccessible::Name).toStdString(), "[user]\nhello");

  ASSERT_TRUE(WaitForRequests(1));
  server.Release();
  ASSERT_TRUE(WaitForShown(2));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: hello", "assistant: echo: hello"}));
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(Busy());
  EXPECT_EQ(BusyChanges(), 2u);
  EXPECT_EQ(DescriptionChanges(0), 2u) << "told as the mark comes and as it goes";
}

// Two sends before either reply, the second answered first: each user message keeps its mark
// until its own reply is in, so the order in which the marks go says which reply answered
// which.
TEST_F(MarksTest, TwoRepliesInFlightAnsweredInReverseOrderEachClearOwnMark) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("one");
  ASSERT_TRUE(WaitForRequests(1));
  Send("two");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: one [waiting for a reply]", "user: two [waiting for a reply]"}));
  ASSERT_TRUE(WaitForShown(3));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: one [waiting for a reply]", "user: two", "assistant: echo: two"}));
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{kWaiting, "", ""}));
  EXPECT_TRUE(Busy()) << "one reply is still out";

  server.Release();
  ASSERT_TRUE(WaitForShown(4));
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"user: one", "user: two", "assistant: echo: two", "assistant: echo: one"}));
  EXPECT_FALSE(Busy());
  EXPECT_EQ(BusyChanges(), 2u) << "busy once, until the last reply";
}

// A mark belongs to the session it was sent in: gone with the session, back with it while the
// reply is still out, and not back once the reply came in elsewhere.
TEST_F(MarksTest, AWaitingMarkFollowsItsSession) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("question");
  const std::string asked = ui->currentSession->ID;
  ASSERT_TRUE(WaitForRequests(1));

  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  EXPECT_EQ(Rows(), std::vector<std::string>{});
  EXPECT_FALSE(Busy()) << "nothing is pending for the session shown";
  Send("elsewhere");
  ASSERT_TRUE(WaitForShown(2));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: elsewhere", "assistant: echo: elsewhere"}));
  EXPECT_FALSE(Busy());
  const std::string other = ui->currentSession->ID;

  ui->loadSession(asked);
  EXPECT_EQ(Rows(), std::vector<std::string>{"user: question [waiting for a reply]"});
  EXPECT_EQ(Descriptions(), std::vector<std::string>{kWaiting});
  EXPECT_TRUE(Busy());

  ui->loadSession(other);
  EXPECT_FALSE(Busy());
  server.Release();
  ASSERT_TRUE(RunUntil([&] { return storedMessages(asked).size() == 2; }));
  RunPending();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: elsewhere", "assistant: echo: elsewhere"}));
  ui->loadSession(asked);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"user: question", "assistant: echo: question"}));
  EXPECT_FALSE(Busy());
}

// The window closes with a reply still out: the reply that comes after is dropped, not applied
// to a workspace that is going.
TEST_F(MarksTest, AWindowClosedWhileAReplyIsPendingTakesNoReplyAfterwards) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("last words");
  const std::string session = ui->currentSession->ID;
  ASSERT_TRUE(WaitForRequests(1));
  EXPECT_TRUE(ui->finishUnsaved().empty()) << "everything was saved";
  window->close();
  ui.reset();
  window.reset();
  server.Release();
  // Long enough for the reply to come in, had it not been dropped.
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  const auto stored = storedMessages(session);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Content, "last words");
}

// A reply made from a failed call says so in its row, its description and its announcement;
// its text is exactly what is stored and sent, and an answer that merely begins with "Error: "
// is no failed call. A session read from the store again in another run cannot tell the two
// apart, and shows no such mark.
TEST_F(MarksTest, AFailedCallIsMarkedAsSuchWhileAnAnswerThatLooksLikeOneIsNot) {
  server.Script({.status = 503, .body = "down for maintenance", .hold = false});
  server.Script({.status = 200, .body = ReplyBody("Error: that is what you asked me to say"), .hold = false});
  Build();
  auto* announcer = window->findChild<chat::ReplyAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  Send("are you there?");
  ASSERT_TRUE(WaitForShown(2));
  const std::string error = ui->messages[1].Content;
  ASSERT_TRUE(error.starts_with("Error: ")) << error;
  EXPECT_EQ(Rows()[1], "assistant: " + error + " [request failed]");
  EXPECT_EQ(Descriptions()[1], kFailed);
  EXPECT_EQ(List()->child(1)->text(QAccessible::Name).toStdString(), "[assistant]\n" + error);
  EXPECT_EQ(announcer->accessibleName().toStdString(), "[assistant]\nrequest failed\n" + error);

  Send("say it");
  ASSERT_TRUE(WaitForShown(4));
  EXPECT_EQ(Rows()[3], "assistant: Error: that is what you asked me to say");
  EXPECT_EQ(announcer->accessibleName().toStdString(), "[assistant]\nError: that is what you asked me to say");

  // Stored and sent as the bare text.
  const std::string id = ui->currentSession->ID;
  EXPECT_EQ(storedMessages(id)[1].Content, error);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.at("messages").at(1), (nlohmann::json{{"role", "assistant"}, {"content", error}}));

  // In this run the workspace knows, also after another session was shown.
  ui->createNewSession();
  ui->loadSession(id);
  EXPECT_EQ(Mark(1), kFailed);
  EXPECT_EQ(Mark(3), "");

  // A later run reads the text alone.
  ui.reset();
  window.reset();
  Build();
  ui->loadSession(id);
  EXPECT_EQ(Rows()[1], "assistant: " + error);
}

// Nothing runs for a pending reply or for marks: no timer (but the input's blinking cursor)
// and no repaint of the list while the workspace waits, with a reply out or with none.
TEST_F(MarksTest, WaitingForAReplyCostsNothingWhileIdle) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("one");
  ASSERT_TRUE(WaitForRequests(1));
  RunPending();

  struct Counter : QObject {
    QWidget* list = nullptr;
    QObject* input = nullptr;
    int timers = 0;
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() == QEvent::Paint && widget != nullptr && (widget == list || list->isAncestorOf(widget))) {
        ++paints;
      }
      if (event->type() == QEvent::Timer) {
        bool cursor = false;
        for (const QObject* o = watched; o != nullptr && !cursor; o = o->parent()) cursor = o == input;
        if (!cursor) ++timers;
      }
      return false;
    }
  } counter;
  counter.list = ui->messageList;
  counter.input = ui->inputEntry;
  qApp->installEventFilter(&counter);
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(Busy());
  EXPECT_EQ(counter.paints, 0) << "the list repaints while a reply is out";
  EXPECT_EQ(counter.timers, 0);

  server.Release();
  ASSERT_TRUE(WaitForShown(2));
  RunUntil([] { return false; }, std::chrono::milliseconds(100));  // the reply's own paints
  counter.paints = 0;
  counter.timers = 0;
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  qApp->removeEventFilter(&counter);
  EXPECT_FALSE(Busy());
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(counter.timers, 0);
  EXPECT_FALSE(ui->retryScheduled());
}

}  // namespace
}  // namespace corvanta::testing

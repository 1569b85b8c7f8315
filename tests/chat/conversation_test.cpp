// The conversation flow end to end: sends, replies from a loopback endpoint, the store.
#include <QCoreApplication>
#include <QListView>
#include <chrono>
#include <functional>
#include <regex>

#include "chat/message_list_view.h"
#include "common/local_time.h"
#include "support/wait_until.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

// Reduces a recorded request to role and content pairs in the order sent. `at` throws when a key
// is absent, so a request without `messages` ends the test with an exception and cannot pass as an
// empty history.
std::vector<std::pair<std::string, std::string>> History(const ChatServer::Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : request.body.at("messages")) out.emplace_back(m.at("role"), m.at("content"));
  return out;
}

// Gives the window's list and the store's rows the same form as History, so all three compare with
// ==. IDs and timestamps are left out, and order counts.
std::vector<std::pair<std::string, std::string>> Shown(const std::vector<storage::Message>& messages) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : messages) out.emplace_back(m.Role, m.Content);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One pass over the events posted so far, again and again until `done`: what a pass posts
// waits for the next one.
bool PassUntil(const std::function<bool()>& done) {
  // The condition is tested before each pass, so the wait ends with the events posted by the last
  // pass still undelivered. A plain event loop could run straight through that state. Returning
  // false asks for another try.
  return WaitUntil([&done] {
    if (done()) return true;
    QCoreApplication::sendPostedEvents();
    return false;
  });
}

TEST_F(WorkspaceTest, FirstSendCreatesASessionStoresTheMessageAndAppendsTheReply) {
  Build();
  // Blanks, line breaks, a no-break space and CJK all go out exactly as typed.
  const QString typed = QString::fromUtf8("  Hello,\n\tworld\u00a0!  \n你好 ");
  const std::string expected = "  Hello,\n\tworld\u00a0!  \n你好 ";
  // The title carries the time only to the minute, and the clock may pass a minute during the
  // send. Taken on both sides, the times allow either title: a send begun at 10:59:59 may be named
  // 10:59 or 11:00.
  const ZonedTime before = NowLocal();
  Send(typed);
  const ZonedTime after = NowLocal();

  ASSERT_TRUE(ui->currentSession.has_value());
  const auto title = [](const ZonedTime& t) {
    const CivilTime c = ToCivil(t);
    char buf[64];
    // Zero-padded fields, so 5 March 2024 at 9:07 gives "New Session - 2024-03-05 09:07". That is
    // 30 characters, well inside the buffer. The cast makes the year match %lld.
    std::snprintf(buf, sizeof buf, "New Session - %04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute);
    return std::string(buf);
  };
  EXPECT_TRUE(ui->currentSession->Title == title(before) || ui->currentSession->Title == title(after))
      << ui->currentSession->Title;
  auto stored = store->GetSession(ui->currentSession->ID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ToolType, "chat");
  EXPECT_EQ(stored->Title, ui->currentSession->Title);
  // Present but empty is a different state from absent. The ASSERT comes first because the next
  // line dereferences the optional.
  ASSERT_TRUE(stored->Metadata.has_value());
  EXPECT_TRUE(stored->Metadata->empty());

  // The parentheses around Pairs are needed: the preprocessor does not treat braces as grouping,
  // so the commas inside would split the macro's arguments.
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", expected}}));
  EXPECT_EQ(ui->messages[0].SessionID, ui->currentSession->ID);
  EXPECT_TRUE(ui->inputEntry->toPlainText().isEmpty());
  EXPECT_EQ(ui->messageList->model()->rowCount(), 1);

  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", expected}, {"assistant", "echo: " + expected}}));
  EXPECT_EQ(Shown(storedMessages(ui->currentSession->ID)), Shown(ui->messages));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Bearer test-key");
  EXPECT_EQ(requests[0].body.at("model"), "gpt-4");
  EXPECT_FALSE(requests[0].body.contains("stream"));
  EXPECT_EQ(History(requests[0]), (Pairs{{"user", expected}}));

  // The reply is in view, whole, at the bottom.
  auto* view = ui->messageList;
  ASSERT_EQ(view->model()->rowCount(), 2);
  // visualRect is in viewport coordinates, so the two bounds together mean nothing is cut off.
  // QRect::bottom() is top + height - 1: in a viewport 400 high, a row of 50 flush with the end
  // has top 350 and bottom 399.
  const QRect last = view->visualRect(view->model()->index(1, 0));
  EXPECT_GE(last.top(), 0);
  EXPECT_LE(last.bottom(), view->viewport()->height());
}

TEST_F(WorkspaceTest, AnEmptyInputOnlyMakesASessionWhenThereIsNone) {
  Build();
  Send("");
  ASSERT_TRUE(ui->currentSession.has_value());
  const std::string first = ui->currentSession->ID;
  EXPECT_TRUE(ui->messages.empty());
  ASSERT_EQ(storedSessions().size(), 1u);
  EXPECT_TRUE(storedMessages(first).empty());

  // With a session already open, an empty send changes nothing: same ID, still one stored session,
  // no message.
  Send("");
  EXPECT_EQ(ui->currentSession->ID, first);
  EXPECT_EQ(storedSessions().size(), 1u);
  EXPECT_TRUE(ui->messages.empty());

  // Blanks and line breaks alone are a message, sent unchanged; it is the only request made.
  Send(" \n  ");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(History(requests[0]), (Pairs{{"user", " \n  "}}));
}

TEST_F(WorkspaceTest, TwoSendsBeforeTheFirstReplyCarryBothMessagesAndRepliesLandInArrivalOrder) {
  // Scripted before any send, so the first request takes the held answer. The second finds the
  // script empty and gets the default echo at once.
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("one");
  // The second send must wait until the first request has taken the held answer. Otherwise the two
  // could race for it, and "two" might be the one held.
  ASSERT_TRUE(RunUntil([&] { return server.requests().size() == 1; }));
  // The first reply is held at the server; the window still takes another send.
  Send("two");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 3; }));
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", "one"}, {"user", "two"}, {"assistant", "echo: two"}}));

  server.Release();
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4; }));
  // The reply to "two" stands before the reply to "one", because replies are appended as they
  // arrive and not placed beside their questions.
  const Pairs expected{{"user", "one"}, {"user", "two"}, {"assistant", "echo: two"}, {"assistant", "echo: one"}};
  EXPECT_EQ(Shown(ui->messages), expected);
  // Timestamps follow the order of applying, so the session reopens the same way.
  EXPECT_EQ(Shown(storedMessages(ui->currentSession->ID)), expected);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(History(requests[0]), (Pairs{{"user", "one"}}));
  EXPECT_EQ(History(requests[1]), (Pairs{{"user", "one"}, {"user", "two"}}));
}

TEST_F(WorkspaceTest, AFailedCallBecomesAnAssistantMessageThatLaterSendsCarry) {
  server.Script({.status = 500, .body = "boom", .hold = false});
  Build();
  Send("a");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 2; }));
  // A copy, since the next send grows `messages` and may move its elements. The text is needed
  // again to check the second request.
  const std::string error = ui->messages[1].Content;
  EXPECT_EQ(ui->messages[1].Role, "assistant");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind("Error: ", 0), 0u) << error;
  EXPECT_NE(error.find("500"), std::string::npos) << error;
  EXPECT_NE(error.find("boom"), std::string::npos) << error;
  EXPECT_EQ(Shown(storedMessages(ui->currentSession->ID)), Shown(ui->messages));

  Send("b");
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4; }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(History(requests[1]), (Pairs{{"user", "a"}, {"assistant", error}, {"user", "b"}}));
}

TEST_F(WorkspaceTest, TheReplyTextComesFromTheFirstChoiceOrSaysThereWasNone) {
  const struct {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"choices":[]})", "No response from API"},
      {"null", "No response from API"},
      {"{}", "No response from API"},
      {R"({"choices":[{"index":0,"message":{"role":"assistant","content":""}}]})", ""},
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first"},
  };
  Build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A body that isn't empty is served as it stands, in place of the echo. Each send uses up one
    // answer, so one is scripted per round.
    server.Script({.status = 200, .body = c.body, .hold = false});
    // All rounds share one session, so the target is relative: the third case starts at 4 messages
    // and waits for 6.
    const std::size_t before = ui->messages.size();
    Send("q");
    ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == before + 2; }));
    EXPECT_EQ(ui->messages.back().Role, "assistant");
    // An empty content in the first choice stays an empty message. Only a body with no choice at
    // all gets the substitute text.
    EXPECT_EQ(ui->messages.back().Content, c.reply);
  }
}

// A reply is stored as it arrives and shown on the next turn of the event loop. Whatever the
// user does in between (send again, move to another session and back), the list ends as the
// store has it.
TEST_F(WorkspaceTest, BetweenStoringAReplyAndShowingItTheListKeepsTheStoresOrder) {
  Build();
  Send("one");
  const std::string id = ui->currentSession->ID;
  // RunUntil might also deliver the event that shows the reply. PassUntil stops as soon as the
  // store holds it.
  ASSERT_TRUE(PassUntil([&] { return storedMessages(id).size() == 2; }));
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", "one"}}));  // stored, not shown yet

  ui->inputEntry->setPlainText(QStringLiteral("two"));
  // Called directly, with no turn of the event loop by the test since the check above, so the
  // reply is still waiting to be shown. sendMessage has to put it in the list ahead of "two".
  ui->sendMessage();
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", "one"}, {"assistant", "echo: one"}, {"user", "two"}}));
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == 4; }));
  // Delivers anything still queued, so a reply shown a second time would appear as an extra row
  // here.
  RunPending();
  EXPECT_EQ(Shown(ui->messages), Shown(storedMessages(id)));
  EXPECT_EQ(ui->messageList->model()->rowCount(), 4);
  // The second call carried the first reply, in its place.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(History(requests[1]), (Pairs{{"user", "one"}, {"assistant", "echo: one"}, {"user", "two"}}));

  ui->inputEntry->setPlainText(QStringLiteral("three"));
  ui->sendMessage();
  ASSERT_TRUE(PassUntil([&] { return storedMessages(id).size() == 6; }));
  // Leaves and returns while the third reply is stored but not yet shown. loadSession reads all
  // six messages, and the pending event delivered by RunPending must not add a seventh.
  ui->createNewSession();
  ui->loadSession(id);
  RunPending();
  EXPECT_EQ(ui->messages.size(), 6u);
  EXPECT_EQ(Shown(ui->messages), Shown(storedMessages(id)));
  EXPECT_EQ(ui->messageList->model()->rowCount(), 6);
}

TEST_F(WorkspaceTest, ALateReplyIsStoredUnderItsOwnSessionAndShownOnlyThere) {
  server.Script({.status = 200, .body = "", .hold = true});
  Build();
  Send("question");
  const std::string asked = ui->currentSession->ID;
  // The request has to be at the server before the session changes, so that the reply really
  // arrives late.
  ASSERT_TRUE(RunUntil([&] { return server.requests().size() == 1; }));

  QTest::mouseClick(find<QPushButton>("newSessionButton"), Qt::LeftButton);
  const std::string other = ui->currentSession->ID;
  ASSERT_NE(other, asked);
  EXPECT_TRUE(ui->messages.empty());

  server.Release();
  // Waits on the store, because the window now shows the other session and its list must stay
  // empty.
  ASSERT_TRUE(RunUntil([&] { return storedMessages(asked).size() == 2; }));
  EXPECT_EQ(Shown(storedMessages(asked)), (Pairs{{"user", "question"}, {"assistant", "echo: question"}}));
  EXPECT_TRUE(storedMessages(other).empty());
  EXPECT_EQ(ui->currentSession->ID, other);
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_EQ(ui->messageList->model()->rowCount(), 0);

  ui->loadSession(asked);
  EXPECT_EQ(Shown(ui->messages), (Pairs{{"user", "question"}, {"assistant", "echo: question"}}));
}

}  // namespace
}  // namespace corvanta::testing

// The bookkeeping behind unsaved messages and row marks, without widgets: the order retries keep,
// how long the timed retry waits, where unsaved messages go among stored ones, and the words of
// a mark line.
#include "chat/unsaved_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chat/message_marks.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;
using chat::Mark;
using chat::UnsavedMessages;

storage::Message At(std::string id, std::string session, int second) {
  return {std::move(id), std::move(session), "user", "text", ZonedTime{SysTime{} + std::chrono::seconds(second), 0}};
}

std::vector<std::string> IDs(const std::vector<storage::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.ID);
  return out;
}

// Retries go in the order the messages were made and stop at the first that still fails, so
// the file never gets a later message before an earlier one.
TEST(UnsavedMessagesTest, RetriesInTheOrderMadeAndStopsAtTheFirstFailure) {
  UnsavedMessages unsaved;
  unsaved.Keep(At("m1", "a", 1), "A");
  unsaved.Keep(At("m2", "b", 2), "B");
  unsaved.Keep(At("m3", "a", 3), "A");
  std::vector<std::string> tried;
  const auto saved = unsaved.RetryAll([&](const storage::Message& m) -> Status {
    tried.push_back(m.ID);
    if (m.ID == "m2") return Fail("database is locked");
    return {};
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"m1", "m2"}));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].messageID, "m1");
  EXPECT_EQ(saved[0].sessionID, "a");
  EXPECT_FALSE(unsaved.Contains("m1"));
  EXPECT_TRUE(unsaved.Contains("m2"));
  EXPECT_EQ(IDs(unsaved.Of("a")), std::vector<std::string>{"m3"});

  const auto lost = unsaved.BySession();
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].sessionTitle, "B");
  EXPECT_EQ(lost[0].count, 1u);
  EXPECT_EQ(lost[1].sessionTitle, "A");
  EXPECT_EQ(lost[1].count, 1u);

  EXPECT_EQ(unsaved.RetryAll([](const storage::Message&) -> Status { return {}; }).size(), 2u);
  EXPECT_TRUE(unsaved.empty());
  EXPECT_TRUE(unsaved.BySession().empty());
}

// The timed retry waits 1 s, then twice as long after each retry that left messages, up to a
// minute, and starts from 1 s again once everything was saved.
TEST(UnsavedMessagesTest, TheTimedRetryBacksOffToAMinuteAndStartsAgainOnceAllAreSaved) {
  UnsavedMessages unsaved;
  unsaved.Keep(At("m1", "a", 1), "A");
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 9; ++i) {
    delays.push_back(unsaved.NextDelay());
    (void)unsaved.RetryAll([](const storage::Message&) -> Status { return Fail("disk I/O error"); });
    unsaved.RetryFailed();
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  (void)unsaved.RetryAll([](const storage::Message&) -> Status { return {}; });
  unsaved.Keep(At("m2", "a", 2), "A");
  EXPECT_EQ(unsaved.NextDelay(), 1s);
}

// Unsaved messages go where the store will put them once saved: by instant, after stored ones
// of the same instant, in the order made among themselves; one whose ID is stored already is
// shown once.
TEST(UnsavedMessagesTest, MergedIntoAStoredSessionWhereTheStoreWillPutThem) {
  const struct {
    const char* name;
    std::vector<storage::Message> stored;
    std::vector<storage::Message> unsaved;
    std::vector<std::string> shown;
  } cases[] = {
      {"after everything stored",
       {At("s1", "a", 1), At("s2", "a", 2)},
       {At("u1", "a", 3), At("u2", "a", 4)},
       {"s1", "s2", "u1", "u2"}},
      {"between stored ones", {At("s1", "a", 1), At("s3", "a", 3)}, {At("u2", "a", 2)}, {"s1", "u2", "s3"}},
      {"same instant", {At("s1", "a", 5)}, {At("u1", "a", 5), At("u2", "a", 5)}, {"s1", "u1", "u2"}},
      {"the clock went back", {At("s1", "a", 1)}, {At("u1", "a", 9), At("u2", "a", 4)}, {"s1", "u2", "u1"}},
      {"stored by a save that reported an error",
       {At("s1", "a", 1), At("u1", "a", 2)},
       {At("u1", "a", 2)},
       {"s1", "u1"}},
      {"nothing stored", {}, {At("u1", "a", 1)}, {"u1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDs(chat::MergeUnsaved(c.stored, c.unsaved)), c.shown);
  }
}

TEST(MessageMarksTest, AMarkLineSaysEveryMarkOfTheMessageInOneOrder) {
  const struct {
    std::vector<Mark> marks;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{Mark::kNotSaved}, "not saved yet"},
      {{Mark::kWaiting}, "waiting for a reply"},
      {{Mark::kRequestFailed}, "request failed"},
      {{Mark::kWaiting, Mark::kNotSaved}, "not saved yet \u00b7 waiting for a reply"},
      {{Mark::kRequestFailed, Mark::kNotSaved}, "not saved yet \u00b7 request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    chat::MessageMarks marks;
    for (Mark m : c.marks) EXPECT_TRUE(marks.Set("m", "a", m, true));
    EXPECT_EQ(marks.LineOf("m"), c.line);
    for (Mark m : c.marks) EXPECT_TRUE(marks.Set("m", "a", m, false));
    EXPECT_TRUE(marks.empty()) << "a message without marks takes no room";
  }
}

TEST(MessageMarksTest, WaitingIsPerSessionAndASetThatChangesNothingSaysSo) {
  chat::MessageMarks marks;
  EXPECT_TRUE(marks.Set("q1", "a", Mark::kWaiting, true));
  EXPECT_FALSE(marks.Set("q1", "a", Mark::kWaiting, true));
  EXPECT_TRUE(marks.Set("r1", "b", Mark::kRequestFailed, true));
  EXPECT_TRUE(marks.AnyWaitingIn("a"));
  EXPECT_FALSE(marks.AnyWaitingIn("b"));
  EXPECT_TRUE(marks.Set("q1", "a", Mark::kWaiting, false));
  EXPECT_FALSE(marks.Set("q1", "a", Mark::kWaiting, false));
  EXPECT_FALSE(marks.AnyWaitingIn("a"));
  EXPECT_TRUE(marks.Has("r1", Mark::kRequestFailed));
}

}  // namespace
}  // namespace corvanta::testing

// The order of a conversation's messages and of the session list: by the moment each stored
// time denotes, whatever offset it was written in, and in insertion order among equal moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace corvanta::storage::testing {
namespace {

// A time in its own offset, given as its wall clock there: Local(2024, 10, 27, 2, 5, +1) is
// 02:05 at +01:00, 01:05 UTC.
ZonedTime Local(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, int offsetHours, int offsetMinutes = 0) {
  const std::int32_t offset = (offsetHours * 60 + (offsetHours < 0 ? -offsetMinutes : offsetMinutes)) * 60;
  return ZonedTime{Utc(y, mo, d, h, mi) - std::chrono::seconds(offset), offset};
}

struct Stored {
  const char* id;
  ZonedTime at;  // stored in the order of the rows
};

struct OrderCase {
  const char* name;
  std::vector<Stored> rows;
  std::vector<std::string> oldestFirst;  // the conversation
  std::vector<std::string> newestFirst;  // the session list
};

std::vector<OrderCase> Cases() {
  return {
      // Paris on the night daylight saving time ends: 02:00-03:00 happens twice.
      {"fall-back in Paris",
       {{"a", Local(2024, 10, 27, 1, 55, +2)},
        {"b", Local(2024, 10, 27, 2, 50, +2)},
        {"c", Local(2024, 10, 27, 2, 5, +1)},
        {"d", Local(2024, 10, 27, 2, 30, +1)},
        {"e", Local(2024, 10, 27, 3, 1, +1)}},
       {"a", "b", "c", "d", "e"},
       {"e", "d", "c", "b", "a"}},
      // Stored out of order, as another device's messages may be.
      {"fall-back stored out of order",
       {{"d", Local(2024, 10, 27, 2, 30, +1)},
        {"b", Local(2024, 10, 27, 2, 50, +2)},
        {"c", Local(2024, 10, 27, 2, 5, +1)},
        {"a", Local(2024, 10, 27, 1, 55, +2)}},
       {"a", "b", "c", "d"},
       {"d", "c", "b", "a"}},
      // Paris in the evening, then New York after the flight: earlier wall clocks, later moments.
      {"a trip west",
       {{"paris", Local(2024, 6, 1, 18, 0, +2)},
        {"landed", Local(2024, 6, 1, 13, 0, -4)},
        {"hotel", Local(2024, 6, 1, 22, 30, -4)},
        {"next day", Local(2024, 6, 2, 0, 15, -4)}},
       {"paris", "landed", "hotel", "next day"},
       {"next day", "hotel", "landed", "paris"}},
      {"Kolkata and St. John's, half-hour offsets",
       {{"x", Local(2024, 1, 15, 8, 0, +5, 30)},
        {"y", Local(2024, 1, 14, 22, 0, -3, 30)},
        {"z", Local(2024, 1, 15, 4, 0, +0)}},
       {"y", "x", "z"},
       {"z", "x", "y"}},
      // The same moment written in two offsets, and the same text twice: insertion order.
      {"equal moments keep insertion order",
       {{"later text first", Local(2024, 10, 27, 3, 30, +2)},
        {"earlier text second", Local(2024, 10, 27, 2, 30, +1)},
        {"same text", Local(2024, 10, 27, 2, 30, +1)},
        {"before all", Local(2024, 10, 27, 0, 0, +0)}},
       {"before all", "later text first", "earlier text second", "same text"},
       {"later text first", "earlier text second", "same text", "before all"}},
  };
}

// Many small commits, and the test is about order, not disks: memory-backed where possible.
class OrderTest : public StoreTest {
 protected:
  OrderTest() : StoreTest(TempDir::MemoryBase()) {}
};

TEST_F(OrderTest, MessagesComeInTheOrderOfTheirMoments) {
  int n = 0;
  for (const OrderCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string session = "s" + std::to_string(n++);
    ASSERT_TRUE(store_->CreateSession(NewSession(session)));
    for (const Stored& row : c.rows) {
      ASSERT_TRUE(store_->SaveMessage(Message{session + "/" + row.id, session, "user", row.id, row.at}));
    }
    auto messages = store_->GetMessages(session);
    ASSERT_TRUE(messages) << messages.error().message();
    std::vector<std::string> order;
    for (const Message& m : *messages) order.push_back(m.Content);
    EXPECT_EQ(order, c.oldestFirst);
    auto opened = store_->GetSession(session);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ(opened->Messages.size(), messages->size());
    for (std::size_t i = 0; i < messages->size(); ++i) EXPECT_EQ(opened->Messages[i].ID, (*messages)[i].ID);
  }
}

TEST_F(OrderTest, SessionsAreListedByTheMomentOfTheirLastUpdate) {
  for (const OrderCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->Close());
    TempDir fresh(TempDir::MemoryBase());
    auto store = NewSQLiteStore(fresh.path());
    ASSERT_TRUE(store) << store.error().message();
    for (const Stored& row : c.rows) {
      Session s = NewSession(row.id);
      s.UpdatedAt = row.at;
      ASSERT_TRUE((*store)->CreateSession(s));
    }
    for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{50}, std::int64_t{2}, std::int64_t{0}}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      auto listed = (*store)->ListSessions(limit);
      ASSERT_TRUE(listed) << listed.error().message();
      std::vector<std::string> order;
      for (const Session& s : *listed) order.push_back(s.ID);
      std::vector<std::string> expected = c.newestFirst;
      if (limit >= 0 && static_cast<std::size_t>(limit) < expected.size())
        expected.resize(static_cast<std::size_t>(limit));
      EXPECT_EQ(order, expected);
    }
    EXPECT_TRUE((*store)->Close());
    store_ = Open();
    ASSERT_TRUE(store_);
  }
}

// The listing keeps the newest sessions while SQLite scans the table and turns most rows away by
// their date alone; whatever the limit, it lists exactly what the full listing lists first.
TEST_F(OrderTest, LimitedListingsAreTheStartOfTheFullListing) {
  // Sessions over six days at offsets up to the largest a text can hold (25 hours), so that dates
  // and moments disagree often; some at a moment an earlier one has, some no date at all.
  std::mt19937_64 random(20240301);
  std::vector<SysTime> moments;
  std::string script = "BEGIN;";
  constexpr int kSessions = 3000;
  for (int i = 0; i < kSessions; ++i) {
    const auto offsetMinutes = static_cast<std::int32_t>(random() % 3001) - 1500;
    SysTime moment = Utc(2024, 3, 1) + std::chrono::seconds(random() % (6 * 86400));
    if (i % 10 == 9) moment = moments[random() % moments.size()];
    moments.push_back(moment);
    std::string text = FormatDBTime(ZonedTime{moment, offsetMinutes * 60});
    if (i % 251 == 250) text = "not a date";
    script += "INSERT INTO sessions VALUES ('" + std::to_string(i) + "', 'chat', 't', '2024-01-01', " + Quote(text) +
              ", '{}');";
  }
  RawDB(DBPath()).Exec(script + "COMMIT;");

  auto all = store_->ListSessions(-1);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kSessions));
  for (std::size_t i = 1; i < all->size(); ++i) {
    const Session& before = (*all)[i - 1];
    const Session& after = (*all)[i];
    ASSERT_GE(before.UpdatedAt.instant, after.UpdatedAt.instant) << i;
    if (before.UpdatedAt.instant == after.UpdatedAt.instant) {
      EXPECT_LT(std::stoi(before.ID), std::stoi(after.ID)) << "equal moments in insertion order";
    }
  }
  for (const std::int64_t limit : {1, 2, 7, 50, 500, kSessions - 1, kSessions, kSessions + 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    auto some = store_->ListSessions(limit);
    ASSERT_TRUE(some) << some.error().message();
    ASSERT_EQ(some->size(), std::min<std::size_t>(static_cast<std::size_t>(limit), all->size()));
    for (std::size_t i = 0; i < some->size(); ++i) ASSERT_EQ((*some)[i].ID, (*all)[i].ID) << i;
  }
}

// Update times that are no date at all read as the zero time and so come last; a value that
// cannot become a time at all comes after them, and fails the listing only once it is listed.
TEST_F(OrderTest, UnreadableUpdateTimesAreListedLast) {
  RawDB raw(DBPath());
  raw.Exec(
      "INSERT INTO sessions VALUES ('word', 'chat', 't', '2024-01-01', 'yesterday', '{}');"
      "INSERT INTO sessions VALUES ('real', 'chat', 't', '2024-01-01', 1.5, '{}');"
      "INSERT INTO sessions VALUES ('new', 'chat', 't', '2024-01-01', '2024-06-01 12:00:00+02:00', '{}');"
      "INSERT INTO sessions VALUES ('unix', 'chat', 't', '2024-01-01', 1717239600, '{}');"
      "INSERT INTO sessions VALUES ('old', 'chat', 't', '2024-01-01', '1999-12-31 23:00:00-01:00', '{}');");
  auto four = store_->ListSessions(4);
  ASSERT_TRUE(four) << four.error().message();
  std::vector<std::string> order;
  for (const Session& s : *four) order.push_back(s.ID);
  EXPECT_EQ(order, (std::vector<std::string>{"unix", "new", "old", "word"}));

  auto all = store_->ListSessions(-1);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(),
            "sql: Scan error on column index 4, name \"updated_at\": converting REAL to a time "
            "is unsupported");
}

}  // namespace
}  // namespace corvanta::storage::testing

// The order of a conversation's messages and of the session list: by the moment each stored
// time denotes, whatever offset it was written in, and in insertion order among equal moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/db_time.h"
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

// Whatever the limit, the listing lists exactly what the full listing lists first, in the order of
// the moments the update times denote.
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

// A stored value as SQL, and the moment the store reads it as.
struct StoredValue {
  std::string literal;
  SysTime instant;
};

StoredValue Text(const std::string& text) { return {Quote(text), ParseDBTime(text).instant}; }
StoredValue Integer(std::int64_t value) { return {std::to_string(value), TimeFromUnixInteger(value).instant}; }

// Texts of many moments close together (some a nanosecond or a fraction of a millisecond
// apart, many the same moment), each written in one of the forms the store reads: with "T" or
// a blank, a one-digit hour, a comma before the fraction, more than nine fraction digits,
// without seconds or without a clock, with a trailing "Z", no offset for UTC, and offsets of
// every real zone and beyond. Plus INTEGER values of the same moments, values at the edges of
// what the store reads, and texts that SQLite's date functions read but the store does not.
std::vector<StoredValue> ValuesOfEveryForm() {
  std::mt19937_64 random(20241027);
  const auto pick = [&](std::uint64_t n) { return random() % n; };
  std::vector<StoredValue> values;
  std::vector<SysTime> moments;
  const std::vector<std::int32_t> offsetMinutes = {0,    60,   -60,  120,  330,   345, -210, 525, 570, 765, 840,
                                                   -720, -570, -600, 1500, -1500, 899, -899, 900, 61,  -1};
  const std::vector<std::int64_t> fractions = {0,         1,           499'999,     500'000,     500'001,    999'999,
                                               1'000'000, 999'500'000, 999'499'999, 123'456'789, 100'000'000};
  for (int i = 0; i < 2500; ++i) {
    SysTime moment;
    if (!moments.empty() && pick(4) == 0) {
      moment = moments[pick(moments.size())];  // a moment written before, in another form
    } else if (!moments.empty() && pick(3) == 0) {
      moment = moments[pick(moments.size())] + Nanoseconds(static_cast<TimeCount>(pick(3'000'001)) - 1'500'000);
    } else {
      moment = Utc(2024, 10, 27) + std::chrono::seconds(pick(4 * 3600));
      if (pick(2) == 0)
        moment += Nanoseconds(fractions[pick(fractions.size())]);
      else if (pick(2) == 0)
        moment += Nanoseconds(static_cast<TimeCount>(pick(1'000'000'000)));
    }
    moments.push_back(moment);
    if (pick(8) == 0) {
      // The same moment as INTEGER seconds or milliseconds, where it has no finer part.
      const auto ns = static_cast<std::int64_t>((moment - SysTime{}).count());
      if (ns % 1'000'000'000 == 0)
        values.push_back(Integer(ns / 1'000'000'000));
      else if (ns % 1'000'000 == 0)
        values.push_back(Integer(ns / 1'000'000));
      continue;
    }
    const std::int32_t offset = offsetMinutes[pick(offsetMinutes.size())] * 60;
    std::string text = FormatDBTime(ZonedTime{moment, offset});
    // Vary the form, each change keeping the moment the text denotes.
    if (offset == 0 && pick(3) == 0) text.resize(text.size() - 6);  // no offset: UTC
    if (offset == 0 && text.ends_with("+00:00") && pick(4) == 0) text.replace(text.size() - 6, 1, "-");
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos && pick(4) == 0) text[dot] = ',';
    if (dot != std::string::npos && pick(5) == 0) {
      std::size_t end = text.find_first_not_of("0123456789", dot + 1);
      if (end == std::string::npos) end = text.size();
      // Digits past the ninth, which the store does not read, or trailing zeros.
      text.insert(end, end - dot - 1 == 9 ? "0123" : "000");
    }
    if (pick(3) == 0) text[10] = 'T';
    if (text[11] == '0' && pick(4) == 0) text.erase(11, 1);  // one-digit hour
    if (text.size() == 19 && text.ends_with(":00") && pick(2) == 0) text.resize(16);
    if (text.size() == 16 && text.ends_with("00:00") && text[text.size() - 6] != '+' && pick(2) == 0) {
      text.resize(10);
    }
    if (pick(6) == 0) text += 'Z';
    const StoredValue v = Text(text);
    EXPECT_EQ(v.instant, moment) << text << " was meant to denote another moment";
    values.push_back(v);
  }
  for (const std::int64_t edge :
       {std::int64_t{0}, std::int64_t{1'000'000'000'000}, std::int64_t{1'000'000'000'001},
        std::int64_t{-1'000'000'000'000}, std::int64_t{-1'000'000'000'001}, std::int64_t{253'402'300'799},
        std::int64_t{253'402'300'800}, std::int64_t{-62'167'219'200}, std::int64_t{-62'167'219'201},
        std::int64_t{253'402'300'799'999}, std::int64_t{253'402'300'800'000}, std::int64_t{-62'167'219'200'000},
        std::int64_t{-62'167'219'200'001}, std::int64_t{-62'135'596'800}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    values.push_back(Integer(edge));
  }
  for (const char* text :
       {// Read by SQLite's date functions, by the store as the zero time. (A bare Julian day
        // number such as "2459000.5" is no text here: a column declared as a date type stores a
        // text that reads as a number as that number.)
        "now", "12:00", "12:00:00.5", "2024/03/05", "2024-03-05  09:07", "2024-03-05T", "2024-03-05 24:00:00",
        "2023-02-29", "2024-02-30 10:00", "2024-04-31 23:59:59", "2024-03-05 09:07:02 +01:00", "2024-03-05 09:07:02 ",
        "2024-03-05 09:07:02z", "2024-03-05 09:07:02 Z", "2024-03-05 09:07:02ZZ", "2024-03-05 09:07+01:00",
        "-2024-03-05", "2024-03-05TT09:07", "2024-03-05 09:07:02.5 ", "2024-03-05 09:07:02.5Z     ",
        // Read by neither.
        "", "yesterday", "2024-03-05 09:07:02.", "2024-03-05 09:07:02+1:00", "2024-03-05 09:07:02+01:00:00",
        "2024-03-05 09:07:02+0100", "2024-03-05 09:07:02.5.3", "2024-03-05 09:07:02,5,3", "2024-3-05", "2024-03-05 9:7",
        "2024-03-05 123:07", "0000-00-00", "2024-03-05 09:07:60", "2024-03-05 09:60", "2024-03-05 09:07:02+25:00",
        "2024-03-05 09:07:02+24:61", "2024-03-05 09:07:02\xc3\xa9", "2024-03-05 09:07:02.\xd9\xa3", "2024-03-05 09",
        "Z",
        // Read by the store, at the edges of what a text can hold.
        "0001-01-01 00:00:00+00:00", "0000-01-01 00:00:00+24:60", "0000-02-29", "9999-12-31 23:59:59-24:60",
        "9999-12-31 23:59:59.999999999-14:00", "2024-02-29", "2024-03-05Z", "2024-03-05 09:07Z", "2024-03-05 9:07",
        "2024-03-05T9:07:02,5+01:00Z", "2024-03-05T09:07:02+05:30Z", "2024-10-27 02:30:00+24:00",
        "2024-10-27 02:30:00.1234567891+00:60", "2024-10-27 01:29:59.9999999999-00:00"}) {
    values.push_back(Text(text));
  }
  // A date, then a NUL character and more.
  values.push_back({"CAST(X'323032342D30332D303500616263' AS TEXT)", ZeroTime().instant});
  return values;
}

// The same order the store gave when it sorted in C++: by moment, then in insertion order.
std::vector<std::size_t> OrderByMoment(const std::vector<StoredValue>& inserted, bool newestFirst) {
  std::vector<std::size_t> order(inserted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return newestFirst ? inserted[a].instant > inserted[b].instant : inserted[a].instant < inserted[b].instant;
  });
  return order;
}

TEST_F(OrderTest, EveryStoredFormIsOrderedByTheMomentTheStoreReads) {
  std::vector<StoredValue> values = ValuesOfEveryForm();
  std::shuffle(values.begin(), values.end(), std::mt19937_64(7));
  std::string script = "BEGIN;";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string n = std::to_string(i);
    script += "INSERT INTO sessions VALUES ('" + n + "', 'chat', 't', '2024-01-01', " + values[i].literal + ", '{}');";
    script += "INSERT INTO messages VALUES ('" + n + "', 's', 'user', 'x', " + values[i].literal + ");";
  }
  RawDB(DBPath()).Exec(script + "COMMIT;");
  const auto describe = [&](std::size_t i) { return values[i].literal; };

  const std::vector<std::size_t> newest = OrderByMoment(values, true);
  auto listed = store_->ListSessions(-1);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), values.size());
  for (std::size_t i = 0; i < newest.size(); ++i) {
    ASSERT_EQ(std::stoul((*listed)[i].ID), newest[i])
        << "place " << i << ": listed " << describe(std::stoul((*listed)[i].ID)) << ", expected "
        << describe(newest[i]);
  }
  for (const std::int64_t limit : {1, 50, 333}) {
    auto some = store_->ListSessions(limit);
    ASSERT_TRUE(some) << some.error().message();
    ASSERT_EQ(some->size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < some->size(); ++i) ASSERT_EQ((*some)[i].ID, (*listed)[i].ID) << limit << ", " << i;
  }

  const std::vector<std::size_t> oldest = OrderByMoment(values, false);
  auto messages = store_->GetMessages("s");
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), values.size());
  for (std::size_t i = 0; i < oldest.size(); ++i) {
    ASSERT_EQ(std::stoul((*messages)[i].ID), oldest[i])
        << "place " << i << ": read " << describe(std::stoul((*messages)[i].ID)) << ", expected "
        << describe(oldest[i]);
  }
}

}  // namespace
}  // namespace corvanta::storage::testing

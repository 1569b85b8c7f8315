// Times in the database: the text the store writes in each zone, and every form it reads.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <tuple>

#include "storage/db_time.h"
#include "store_fixture.h"
#include "support/scoped_env.h"

namespace corvanta::storage::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// TZ for the scope, put back afterwards; the C library rereads it on the way in and out.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    tz_.emplace("TZ", tz);
    ::tzset();
  }
  ~ZoneGuard() {
    // Ended by hand: a member is destroyed only after the destructor body, so without this reset
    // tzset would read the temporary zone again and leave it in force.
    tz_.reset();
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<corvanta::testing::ScopedEnv> tz_;
};

// Each case goes through the formatter, a session row and a message row; `raw` sees the text the
// store wrote, `store_` the time it reads back. Paris appears twice to cover winter time (3600)
// and summer time (7200).
TEST_F(StoreTest, TimesAreWrittenInTheirOffsetAndReadBackUnchanged) {
  const struct {
    const char* tz;
    SysTime instant;
    // The fraction loses its trailing zeros and vanishes when zero: 123 ms plus 400000 ns is
    // .1234, while one nanosecond needs all nine digits.
    const char* text;
    // Seconds east of UTC, so -03:30 is -(3 * 3600 + 30 * 60) = -12600.
    std::int32_t offset;
  } cases[] = {
      {"Europe/Paris", Utc(2024, 3, 5, 8, 7, 2, milliseconds(123) + nanoseconds(400000)),
       "2024-03-05 09:07:02.1234+01:00", 3600},
      {"Europe/Paris", Utc(2024, 7, 1, 10), "2024-07-01 12:00:00+02:00", 7200},
      {"Asia/Kolkata", Utc(2024, 3, 5, 8, 7, 2, nanoseconds(1)), "2024-03-05 13:37:02.000000001+05:30", 19800},
      {"America/St_Johns", Utc(2024, 1, 15, 2, 0, 0, milliseconds(500)), "2024-01-14 22:30:00.5-03:30", -12600},
      {"UTC", Utc(2024, 3, 5, 8, 7, 2), "2024-03-05 08:07:02+00:00", 0},
  };
  RawDB raw(DBPath());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set before InLocalZone and held to the end of the pass, because NowLocal below must see the
    // same zone.
    ZoneGuard zone(c.tz);
    const ZonedTime t = InLocalZone(c.instant);
    EXPECT_EQ(t.offset_seconds, c.offset);
    EXPECT_EQ(FormatDBTime(t), c.text);

    const std::string id = Numbered("s", n++);
    Session s = NewSession(id);
    s.CreatedAt = t;
    s.UpdatedAt = t;
    ASSERT_TRUE(store_->CreateSession(s));
    EXPECT_EQ(raw.Value("SELECT created_at FROM sessions WHERE id = " + Quote(id)), c.text);
    auto stored = store_->GetSession(id);
    ASSERT_TRUE(stored) << stored.error().message();
    // Checked before the message is saved, since SaveMessage replaces the session's UpdatedAt.
    EXPECT_EQ(stored->UpdatedAt, t);

    ASSERT_TRUE(store_->SaveMessage(Message{"m" + id, id, "user", "hi", t}));
    EXPECT_EQ(raw.Value("SELECT timestamp FROM messages WHERE id = " + Quote("m" + id)), c.text);
    auto back = store_->GetSession(id);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->CreatedAt, t);
    ASSERT_EQ(back->Messages.size(), 1u);
    EXPECT_EQ(back->Messages[0].Timestamp, t);
    // The save stamps the session with the local clock, in the local offset.
    EXPECT_EQ(back->UpdatedAt.offset_seconds, NowLocal().offset_seconds);
    // Later than every instant in the table, the last being 2024-07-01, so a time left over from
    // CreateSession would fail here.
    EXPECT_GT(back->UpdatedAt.instant, Utc(2024, 8, 1));
  }
}

// Rows go in through `raw`, and unreadable values must come back as the zero time, not as an
// error. Plain numbers count as seconds since 1970 or, when large enough, as milliseconds:
// 1709629622 and 1709629622123 fall in the same second, and -1000000000001 rounds down to
// 22:13:19.999.
TEST_F(StoreTest, StoredTimeFormsReadAsTheirInstant) {
  const ZonedTime zero = ZeroTime();
  // Text without an offset is taken as UTC; with one, the offset is subtracted: 23:59:59+05:30 is
  // 18:29:59 UTC. Digits past the ninth of a fraction are cut off, and an offset may reach 24:60,
  // which is 25 hours or 90000 seconds.
  const struct {
    const char* literal;  // the timestamp value as SQL
    SysTime instant;
    std::int32_t offset;
  } cases[] = {
      {"'2024-03-05 09:07:02.1234+01:00'", Utc(2024, 3, 5, 8, 7, 2, nanoseconds(123400000)), 3600},
      {"'2024-03-05T09:07:02-03:30'", Utc(2024, 3, 5, 12, 37, 2), -12600},
      {"'2024-03-05 09:07:02-00:00'", Utc(2024, 3, 5, 9, 7, 2), 0},
      {"'2024-03-05 09:07:02.5'", Utc(2024, 3, 5, 9, 7, 2, milliseconds(500)), 0},
      {"'2024-03-05T09:07:02.1234567891'", Utc(2024, 3, 5, 9, 7, 2, nanoseconds(123456789)), 0},
      {"'2024-03-05 09:07:02'", Utc(2024, 3, 5, 9, 7, 2), 0},
      {"'2024-03-05T09:07:02'", Utc(2024, 3, 5, 9, 7, 2), 0},
      {"'2024-03-05 09:07'", Utc(2024, 3, 5, 9, 7), 0},
      {"'2024-03-05T09:07'", Utc(2024, 3, 5, 9, 7), 0},
      {"'2024-03-05'", Utc(2024, 3, 5), 0},
      {"'2024-01-02T03:04:05Z'", Utc(2024, 1, 2, 3, 4, 5), 0},
      {"'2024-02-29 23:59:59+05:30Z'", Utc(2024, 2, 29, 18, 29, 59), 19800},
      {"1709629622", Utc(2024, 3, 5, 9, 7, 2), 0},
      {"1709629622123", Utc(2024, 3, 5, 9, 7, 2, milliseconds(123)), 0},
      {"-1000000000001", Utc(1938, 4, 24, 22, 13, 19, milliseconds(999)), 0},
      {"'yesterday'", zero.instant, 0},
      {"''", zero.instant, 0},
      {"'2023-02-29'", zero.instant, 0},
      {"'2024-03-05 24:00:00'", zero.instant, 0},
      {"'2024-03-05 09:07:02 +01:00'", zero.instant, 0},
      {"'2024-03-05 09:07:02.'", zero.instant, 0},
      {"'2024-03-05 09:07:02ZZ'", zero.instant, 0},
      {"'9999-12-31'", Utc(9999, 12, 31), 0},
      {"'0000-01-01T00:00:00.000000001+24:60'", Utc(0, 1, 1) - std::chrono::hours(25) + nanoseconds(1), 90000},
      {"'0001-01-01 00:00:00+00:00'", zero.instant, 0},
      {"253402300799", Utc(9999, 12, 31, 23, 59, 59), 0},
      {"253402300799999", Utc(9999, 12, 31, 23, 59, 59, milliseconds(999)), 0},
      {"-62167219200", Utc(0, 1, 1), 0},
      {"253402300800", zero.instant, 0},     // past any date a text can show
      {"-62167219201000", zero.instant, 0},  // before any date a text can show
  };
  RawDB raw(DBPath());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // One session id per row, so that each GetMessages call below returns exactly its own case.
    raw.Exec("INSERT INTO messages VALUES ('m" + std::to_string(i) + "', 's" + std::to_string(i) + "', 'user', 'x', " +
             cases[i].literal + ")");
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].literal);
    auto messages = store_->GetMessages(Numbered("s", i));
    ASSERT_TRUE(messages) << messages.error().message();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].Timestamp, (ZonedTime{cases[i].instant, cases[i].offset}));
  }
  EXPECT_EQ(FormatDBTime(zero), "0001-01-01 00:00:00+00:00");
}

// Every time a stored text can show, in any year it can hold and at any offset it can hold,
// reads back as the moment written: also those before 1678 and after 2261, which nanoseconds
// in 64 bits cannot count.
TEST_F(StoreTest, TimesOfEveryYearATextCanHoldSurviveTheStore) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // The first instant lies one nanosecond before the earliest that 64-bit nanoseconds since 1970
  // can count, and the 2262 one a nanosecond after the latest.
  const struct {
    // May itself lie outside years 0 to 9999 as long as its local form does not: 25 hours past the
    // end of 9999 at offset -90000 still shows 9999-12-31 23:59:59.
    SysTime instant;
    std::int32_t offset;
    const char* text;
  } cases[] = {
      {Utc(1677, 9, 21, 0, 12, 43, nanoseconds(145224191)), 0, "1677-09-21 00:12:43.145224191+00:00"},
      {Utc(1678, 1, 1), 3600, "1678-01-01 01:00:00+01:00"},
      {Utc(2262, 4, 11, 23, 47, 16, nanoseconds(854775808)), -14400, "2262-04-11 19:47:16.854775808-04:00"},
      {Utc(9999, 12, 31, 23, 59, 59, nanoseconds(999999999)), 0, "9999-12-31 23:59:59.999999999+00:00"},
      {Utc(9999, 12, 31), 86340, "9999-12-31 23:59:00+23:59"},
      {Utc(9999, 12, 31, 23, 59, 59) + hours(25), -90000, "9999-12-31 23:59:59-24:60"},
      {Utc(1, 1, 1, 0, 0, 0, nanoseconds(1)), 0, "0001-01-01 00:00:00.000000001+00:00"},
      {Utc(1, 1, 1) - hours(1), 3600, "0001-01-01 00:00:00+01:00"},
      {Utc(0, 1, 1) - minutes(330), 19800, "0000-01-01 00:00:00+05:30"},
      {Utc(0, 2, 29, 12), 0, "0000-02-29 12:00:00+00:00"},
  };
  RawDB raw(DBPath());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ZonedTime t{c.instant, c.offset};
    ASSERT_EQ(FormatDBTime(t), c.text);
    EXPECT_EQ(ParseDBTime(c.text), t);
    // The parser answers ZeroTime for unreadable text, so no case may equal it; 0001-01-01
    // 00:00:00+01:00 shows the same digits but lies an hour earlier.
    EXPECT_NE(t, ZeroTime());

    const std::string id = Numbered("s", n++);
    Session s = NewSession(id);
    s.CreatedAt = t;
    s.UpdatedAt = t;
    ASSERT_TRUE(store_->CreateSession(s));
    ASSERT_TRUE(store_->SaveMessage(Message{"m" + id, id, "user", "hi", t}));
    EXPECT_EQ(raw.Value("SELECT timestamp FROM messages WHERE id = " + Quote("m" + id)), c.text);
    auto back = store_->GetSession(id);
    ASSERT_TRUE(back) << back.error().message();
    // UpdatedAt is left out here because saving the message has restamped it.
    EXPECT_EQ(back->CreatedAt, t);
    ASSERT_EQ(back->Messages.size(), 1u);
    EXPECT_EQ(back->Messages[0].Timestamp, t);
  }
}

// The zero time (year 1, January 1, midnight UTC) stands apart from the default time and from
// every other instant; a stored text of that very moment at offset zero is the zero time.
TEST(TimeTest, ZeroTimeIsItsOwnInstant) {
  const ZonedTime zero = ZeroTime();
  EXPECT_EQ(zero.instant, Utc(1, 1, 1));
  EXPECT_EQ(zero.offset_seconds, 0);
  EXPECT_NE(zero, ZonedTime{});
  // A nanosecond to either side is enough to differ, so the comparison may not round.
  EXPECT_NE(zero, (ZonedTime{Utc(1, 1, 1) + nanoseconds(1), 0}));
  EXPECT_NE(zero, (ZonedTime{Utc(1, 1, 1) - nanoseconds(1), 0}));
  // Equality covers the offset as well as the instant: 01:00 at +01:00 is midnight UTC, yet not
  // equal to the zero time.
  EXPECT_NE(zero, ParseDBTime("0001-01-01 01:00:00+01:00")) << "the same moment, in another zone";
  EXPECT_EQ(ParseDBTime("0001-01-01 01:00:00+01:00").instant, zero.instant);
  EXPECT_EQ(ParseDBTime("0001-01-01 00:00:00+00:00"), zero);
  // After parsing, unreadable text and a stored zero time cannot be told apart.
  EXPECT_EQ(ParseDBTime("not a time"), zero);
  const CivilTime c = ToCivil(zero);
  EXPECT_EQ(std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond),
            std::make_tuple(std::int64_t{1}, 1u, 1u, 0u, 0u, 0u, std::uint32_t{0}));
  EXPECT_EQ(FormatLogTimestamp(zero), "0001/01/01 00:00:00");
}

}  // namespace
}  // namespace corvanta::storage::testing

// The store's operations on a real database file: ordering, limits, errors and the rows
// they leave behind.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace corvanta::storage::testing {
namespace {

using std::chrono::minutes;

// Keeps the list's order, so one comparison checks both which sessions came back and how they were
// sorted.
std::vector<std::string> IDs(const std::vector<Session>& sessions) {
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.ID);
  return ids;
}

TEST_F(StoreTest, ListSessionsNewestUpdateFirstWithinLimit) {
  auto empty = store_->ListSessions(50);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  // Created in shuffled order so the listing cannot just follow insertion.
  std::vector<std::string> newestFirst;
  for (int i = 59; i >= 0; --i) newestFirst.push_back(Numbered("s", i));
  for (int i = 0; i < 60; ++i) {
    // 37 and 60 share no factor, so each n from 0 to 59 comes up exactly once: 0, 37, 14, 51, 28
    // and so on. Session n is updated n minutes after a common start, so a higher number is newer.
    const int n = (i * 37) % 60;
    ASSERT_TRUE(store_->CreateSession(NewSession(Numbered("s", n), Utc(2024, 1, 1) + minutes(n))));
  }

  // A limit of 0 gives no rows, a negative one gives every row, and one above the 60 stored gives
  // just those 60. No count may exceed 60, or the range taken from newestFirst below would run
  // past its end.
  const struct {
    std::int64_t limit;
    std::size_t count;
  } cases[] = {{0, 0}, {-1, 60}, {1, 1}, {50, 50}, {60, 60}, {100, 60}};
  for (const auto& c : cases) {
    auto list = store_->ListSessions(c.limit);
    ASSERT_TRUE(list) << c.limit << ": " << list.error().message();
    // The expected list is the first c.count entries of newestFirst: a limit of 50 must give s59
    // down to s10.
    EXPECT_EQ(IDs(*list), std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + c.count)) << c.limit;
  }

  // A message moves its session to the top, whatever the message's own time.
  ASSERT_TRUE(store_->SaveMessage(NewMessage("m1", "s0", Utc(2000, 1, 1))));
  // s0 was the oldest of the 60, so only the save can have put it first. Had the session taken the
  // message's time, in the year 2000, it would have stayed last.
  auto list = store_->ListSessions(2);
  ASSERT_TRUE(list);
  EXPECT_EQ(IDs(*list), (std::vector<std::string>{"s0", "s59"}));
  // A listing leaves Messages empty even for s0, which has m1 by now; GetSession is the call that
  // fills them.
  EXPECT_TRUE((*list)[0].Messages.empty());
}

TEST_F(StoreTest, GetSessionReturnsItsMessagesOldestFirst) {
  ASSERT_TRUE(store_->CreateSession(NewSession("s1")));
  ASSERT_TRUE(store_->CreateSession(NewSession("s2")));
  // A session without messages is a success with an empty list, unlike a missing session, which is
  // an error.
  auto lonely = store_->GetSession("s2");
  ASSERT_TRUE(lonely) << lonely.error().message();
  EXPECT_TRUE(lonely->Messages.empty());

  // Saved out of time order, with a message of s2 in between: reading s1 has to sort by timestamp,
  // not by insertion, and leave the other session's message out.
  ASSERT_TRUE(store_->SaveMessage(NewMessage("late", "s1", Utc(2024, 5, 1, 12))));
  ASSERT_TRUE(store_->SaveMessage(NewMessage("other", "s2", Utc(2024, 5, 1, 11))));
  ASSERT_TRUE(store_->SaveMessage(NewMessage("early", "s1", Utc(2024, 5, 1, 10))));
  auto session = store_->GetSession("s1");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Title, "New Session - s1");
  ASSERT_EQ(session->Messages.size(), 2u);
  EXPECT_EQ(session->Messages[0].ID, "early");
  EXPECT_EQ(session->Messages[1].ID, "late");
  EXPECT_EQ(session->Messages[1].Timestamp, (ZonedTime{Utc(2024, 5, 1, 12), 0}));
  EXPECT_EQ(session->Messages[1].Role, "user");
  EXPECT_EQ(session->Messages[1].Content, "hello");
}

// A message's session need not exist. The save succeeds although there is no session row whose
// update time it could move.
TEST_F(StoreTest, MessageIntoUnknownSessionIsStored) {
  ASSERT_TRUE(store_->SaveMessage(NewMessage("m1", "nobody")));
  auto messages = store_->GetMessages("nobody");
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].SessionID, "nobody");
  // An ID that no message carries gives an empty list, not an error.
  auto none = store_->GetMessages("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(StoreTest, EmptyTextsAreStoredAsText) {
  Session s = NewSession("s1");
  s.Title = "";
  s.ToolType = "";
  ASSERT_TRUE(store_->CreateSession(s));
  Message m = NewMessage("m1", "s1");
  m.Content = "";
  ASSERT_TRUE(store_->SaveMessage(m));

  // Looks at the rows through a second connection, because typeof tells a stored text ("text")
  // from NULL ("null"), a difference that reading back through the store need not show.
  RawDB raw(DBPath());
  EXPECT_EQ(raw.Rows("SELECT typeof(title), length(title), typeof(tool_type) FROM sessions"),
            (std::vector<std::vector<std::string>>{{"text", "0", "text"}}));
  EXPECT_EQ(raw.Value("SELECT typeof(content) FROM messages"), "text");
  auto back = store_->GetSession("s1");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Title, "");
}

TEST_F(StoreTest, FailuresAreReportedAsTheirCause) {
  ASSERT_TRUE(store_->CreateSession(NewSession("s1", Utc(2024, 1, 1))));

  auto missing = store_->GetSession("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain(), ErrorDomain::kNoRows);
  EXPECT_EQ(missing.error().message(), "sql: no rows in result set");

  auto twice = store_->CreateSession(NewSession("s1"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().domain(), ErrorDomain::kSQLite);
  // This is SQLite's extended code, which tells a primary key clash from other broken constraints;
  // the message says UNIQUE for either kind of key.
  EXPECT_EQ(twice.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(twice.error().message(), "UNIQUE constraint failed: sessions.id");

  // A message that cannot be stored leaves its session's update time alone.
  ASSERT_TRUE(store_->SaveMessage(NewMessage("m1", "nobody")));
  // m1 already belongs to "nobody", and message IDs are unique across sessions, so the same ID in
  // s1 clashes too.
  auto dup = store_->SaveMessage(NewMessage("m1", "s1"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(RawDB(DBPath()).Value("SELECT updated_at FROM sessions WHERE id = 's1'"), "2024-01-01 00:00:00+00:00");

  // From here on the store is closed, so the checks that need it open have to come before this.
  ASSERT_TRUE(store_->Close());
  auto closed = store_->ListSessions(10);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "sql: database is closed");
  EXPECT_FALSE(store_->SaveMessage(NewMessage("m2", "s1")));
  // Closing twice has to succeed: store_ is still set, so TearDown closes it once more after this
  // test.
  EXPECT_TRUE(store_->Close());
}

// A save again of a message whose earlier save reported an error: stored with its own ID,
// session and timestamp, never twice, and its session updated as by any save.
TEST_F(StoreTest, RetryStoresAMessageOnceAndUpdatesItsSession) {
  // The last two cases start from the same stored row and differ only in the attempt: a retry
  // takes the row as its own earlier save, while a first save reports the clash.
  const struct {
    const char* name;
    SaveAttempt attempt;
    bool storedBefore;  // the earlier save stored the row and still reported an error
    bool saved;
  } cases[] = {
      {"first save", SaveAttempt::kFirst, false, true},
      {"retry of a message not stored", SaveAttempt::kRetry, false, true},
      {"retry of a message stored", SaveAttempt::kRetry, true, true},
      {"first save of an ID stored", SaveAttempt::kFirst, true, false},
  };
  RawDB raw(DBPath());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own session and message, s0 with m0, s1 with m1 and so on, so rows left by
    // one case cannot clash with the next. The increment comes second so that both get the same
    // number.
    const std::string session = Numbered("s", n);
    const std::string id = Numbered("m", n++);
    ASSERT_TRUE(store_->CreateSession(NewSession(session, Utc(2024, 1, 1))));
    // The quarter second and the nonzero zone offset are there to show up a save or a read that
    // drops either.
    const Message m{id, session, "user", "sent while the disk was full",
                    ZonedTime{Utc(2024, 3, 5, 8, 7, 2, std::chrono::milliseconds(250)), 3600}};
    const std::string stamp = FormatDBTime(m.Timestamp);
    // Plays the earlier save by inserting the message row alone. The session keeps the update time
    // it was created with, so a later change can only come from the save under test.
    if (c.storedBefore) {
      raw.Exec("INSERT INTO messages VALUES (" + Quote(id) + ", " + Quote(session) + ", 'user', " + Quote(m.Content) +
               ", " + Quote(stamp) + ")");
    }

    const Status saved = store_->SaveMessage(m, c.attempt);
    EXPECT_EQ(saved.has_value(), c.saved) << (saved ? "" : saved.error().message());
    if (!saved) {
      EXPECT_EQ(saved.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    // The same row is expected in all four cases. In the last one the save fails, and the row
    // inserted beforehand must remain.
    EXPECT_EQ(raw.Rows("SELECT session_id, content, timestamp FROM messages WHERE id = " + Quote(id)),
              (std::vector<std::vector<std::string>>{{session, m.Content, stamp}}));
    // The session was created in January 2024 and the message is dated March. The August limit
    // below lies after both, so only an update taken from the clock can pass it.
    auto stored = store_->GetSession(session);
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_EQ(stored->Messages.size(), 1u);
    EXPECT_EQ(stored->Messages[0].Timestamp, m.Timestamp);
    // Updated to the time of the save, not to the message's own.
    EXPECT_EQ(stored->UpdatedAt.instant > Utc(2024, 8, 1), c.saved) << FormatDBTime(stored->UpdatedAt);
  }
}

// Rows another program may have written, which the store must read or refuse whole.
TEST_F(StoreTest, UnconvertibleValuesFailTheWholeRead) {
  RawDB raw(DBPath());
  // Its later update time puts this readable session ahead of "nullmeta" in the listing, so the
  // listing has to fail even after a good row.
  ASSERT_TRUE(store_->CreateSession(NewSession("good", Utc(2024, 1, 2))));
  raw.Exec("INSERT INTO sessions VALUES ('nullmeta', 'chat', 't', '2024-01-01', '2024-01-01', NULL)");
  raw.Exec("INSERT INTO messages VALUES ('m1', 'good', 'user', 'a', '2024-01-01')");
  // 1.5 is stored as REAL, which the store does not convert to a time. m1 holds a text date, so
  // the errors expected for this session's messages come from m2.
  raw.Exec("INSERT INTO messages VALUES ('m2', 'good', 'user', 'b', 1.5)");

  // The limit of -1 takes in every session, so the row with NULL metadata is sure to be reached.
  auto list = store_->ListSessions(-1);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(),
            "sql: Scan error on column index 5, name \"metadata\": converting NULL to text is unsupported");
  EXPECT_FALSE(store_->GetSession("nullmeta"));

  // Column indexes count from 0: timestamp, the fifth column of messages, is index 4, as metadata,
  // the sixth of sessions, is index 5 above.
  const std::string realTimestamp =
      "sql: Scan error on column index 4, name \"timestamp\": converting REAL to a time is unsupported";
  auto messages = store_->GetMessages("good");
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error().message(), realTimestamp);
  // The session's own row is readable, but GetSession reads the messages with it and passes their
  // error on instead of returning a partial session.
  auto session = store_->GetSession("good");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), realTimestamp);
}

// Tables made before by another program keep their declarations; a column holds times only
// when declared DATE, DATETIME or TIMESTAMP, in any letter case.
TEST(StoreSchemaTest, DeclaredTypeDecidesWhatReadsAsTime) {
  TempDir tmp;
  // SQLite takes an empty file for an empty database, so the tables can be declared before the
  // store first opens it.
  corvanta::testing::WriteFileOrFail(tmp.path() + "/corvanta.db", "");
  {
    RawDB raw(tmp.path() + "/corvanta.db");
    raw.Exec(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, tool_type TEXT NOT NULL, title TEXT NOT NULL,"
        " created_at date NOT NULL, updated_at TimeStamp NOT NULL, metadata TEXT);"
        "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,"
        " content TEXT NOT NULL, timestamp TEXT NOT NULL);"
        "INSERT INTO sessions VALUES ('s1', 'chat', 't', '2024-01-02', 1704164645, '{}');"
        "INSERT INTO messages VALUES ('m1', 's1', 'user', 'hi', '2024-01-02 03:04:05+00:00');");
  }
  auto store = NewSQLiteStore(tmp.path());
  ASSERT_TRUE(store) << store.error().message();
  auto list = (*store)->ListSessions(1);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].CreatedAt, (ZonedTime{Utc(2024, 1, 2), 0}));
  // The integer is read as Unix seconds: 1704153600 is midnight on 2024-01-02, and the remaining
  // 11045 seconds are 3 hours, 4 minutes and 5 seconds.
  EXPECT_EQ((*list)[0].UpdatedAt, (ZonedTime{Utc(2024, 1, 2, 3, 4, 5), 0}));
  // The stored text is a well-formed time, so it is the column's TEXT declaration alone that makes
  // the read fail.
  auto messages = (*store)->GetMessages("s1");
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error().message(),
            "sql: Scan error on column index 4, name \"timestamp\": converting TEXT to a time is unsupported");
  EXPECT_TRUE((*store)->Close());
}

}  // namespace
}  // namespace corvanta::storage::testing

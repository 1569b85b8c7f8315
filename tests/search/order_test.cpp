// Results come newest first by the instant of the message, exactly the reverse of the order in
// which the store returns a conversation, whatever the stored times look like.
#include <algorithm>

#include "search_fixture.h"

namespace corvanta::search::testing {
namespace {

class OrderTest : public SearchTest {
 protected:
  // The store's order of a session reversed: what search must list.
  std::vector<std::string> StoreNewestFirst(const std::string& session) {
    auto messages = store_->GetMessages(session);
    EXPECT_TRUE(messages.has_value());
    std::vector<std::string> ids;
    for (const auto& m : *messages) ids.push_back(m.ID);
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(OrderTest, NewestFirstByInstantAsTheStoreOrders) {
  const std::string s = AddSession("Order");
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const std::vector<std::pair<std::string, ZonedTime>> saved = {
      // 09:00 at +01:00 is 08:00 UTC: older than 08:30 UTC although its text sorts after it.
      {"offset plus one", {Utc(2024, 3, 5, 8, 0), 3600}},
      {"offset zero", {Utc(2024, 3, 5, 8, 30), 0}},
      {"offset minus five", {Utc(2024, 3, 5, 8, 15), -5 * 3600}},
      // Fractions: .25 before .5, and a nanosecond apart.
      {"fraction half", {Utc(2024, 3, 5, 9, 0, 0, milliseconds(500)), 0}},
      {"fraction quarter", {Utc(2024, 3, 5, 9, 0, 0, milliseconds(250)), 0}},
      {"one nanosecond later", {Utc(2024, 3, 5, 9, 0, 0, milliseconds(250) + nanoseconds(1)), 0}},
      // Equal instants, written at different offsets: insertion order decides.
      {"equal first", {Utc(2024, 3, 5, 10, 0), 0}},
      {"equal second", {Utc(2024, 3, 5, 10, 0), 7200}},
      {"equal third", {Utc(2024, 3, 5, 10, 0), -3600}},
      {"far future", {Utc(2099, 1, 1), 0}},
      {"long ago", {Utc(1970, 1, 1), 0}},
  };
  for (const auto& [text, at] : saved) SaveAt(s, "order " + text, at);
  // Times another program wrote: an INTEGER (Unix seconds), milliseconds, a T form, no offset,
  // and a text that is no time at all (the zero time: oldest of all).
  RawDB raw(DBPath());
  const std::string insert = "INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ";
  raw.Exec(insert + "('raw-int', '" + s + "', 'user', 'order integer', 1709629200)");   // 09:00 UTC
  raw.Exec(insert + "('raw-ms', '" + s + "', 'user', 'order millis', 1709629200123)");  // 09:00:00.123
  raw.Exec(insert + "('raw-t', '" + s + "', 'user', 'order t form', '2024-03-05T09:30:00Z')");
  raw.Exec(insert + "('raw-naive', '" + s + "', 'user', 'order naive', '2024-03-05 08:45:00')");
  raw.Exec(insert + "('raw-junk', '" + s + "', 'user', 'order junk', 'yesterday')");
  raw.Exec(insert + "('raw-junk2', '" + s + "', 'user', 'order junk two', 'now')");

  const std::vector<std::string> expected = StoreNewestFirst(s);
  ASSERT_EQ(expected.size(), saved.size() + 6);
  for (bool index : {true, false}) {
    SCOPED_TRACE(index ? "with the index" : "without it");
    if (!index) {
      StopEngine();
      BlockCacheFolder();
    }
    StartEngine();
    WaitUntilIndexed(static_cast<std::int64_t>(expected.size()));
    // All in one page, and the same rows page by page (the walk stops early for each).
    EXPECT_EQ(Search("order").IDs(), expected);
    std::vector<std::string> paged;
    std::optional<MessageKey> after;
    for (;;) {
      const Answer a = Search("ORDER", 4, false, after);
      ASSERT_TRUE(a.page && a.page->has_value());
      if ((*a.page)->hits.empty()) break;
      for (const auto& h : (*a.page)->hits) paged.push_back(h.messageID);
      after = (*a.page)->hits.back().key;
    }
    EXPECT_EQ(paged, expected);
    // A query of one or two characters walks the messages instead of the trigrams: same order.
    EXPECT_EQ(Search("or", 100).IDs(), expected);
  }
}

// Insertion order is nearly time order, but not quite: a message inserted first with the newest
// time of all must still head the list, although the walk down the rowids meets it last.
TEST_F(OrderTest, AnEarlyRowWithTheNewestTimeStillComesFirst) {
  const std::string s = AddSession("Late");
  const std::string newest = Save(s, "common word, newest of all", Utc(2030, 1, 1));
  std::vector<std::string> others;
  for (int i = 0; i < 300; ++i) {
    others.push_back(Save(s, "common word " + std::to_string(i), Utc(2024, 1, 1, 0, 0, 0) + std::chrono::seconds(i)));
  }
  StartEngine();
  WaitUntilIndexed(301);
  for (const char* typed : {"common", "co"}) {
    const Answer a = Search(typed, 5, false);
    const std::vector<std::string> expected = {newest, others[299], others[298], others[297], others[296]};
    EXPECT_EQ(a.IDs(), expected) << typed;
  }
}

}  // namespace
}  // namespace corvanta::search::testing

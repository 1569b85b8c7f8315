// The empty query lists every stored session in the store's order, and what each is about.
#include "search_fixture.h"

namespace corvanta::search::testing {
namespace {

class SessionsTest : public SearchTest {
 protected:
  Result<SessionPage> List(std::int64_t offset, std::int64_t limit) {
    std::optional<Result<SessionPage>> out;
    Waiter w;
    engine_->ListSessions(offset, limit, [&](Result<SessionPage> p) {
      {
        std::lock_guard lock(w.mutex());
        out = std::move(p);
      }
      w.Notify();
    });
    EXPECT_TRUE(w.WaitFor([&] { return out.has_value(); }));
    return std::move(*out);
  }
};

TEST_F(SessionsTest, EverySessionInTheStoresOrderPageByPage) {
  // More than the sidebar's 50; updated in an order that is not their insertion order, some at
  // equal times, and times another program wrote: an INTEGER, and a text that is no time.
  for (int i = 0; i < 130; ++i) {
    AddSession("Session " + std::to_string(i), Utc(2024, 1, 1) + std::chrono::minutes((i * 37) % 100));
  }
  RawDB raw(DBPath());
  raw.Exec("INSERT INTO sessions VALUES ('s-int', 'chat', 'Integer', '2024-01-01 00:00:00+00:00', 1704068400, '{}')");
  raw.Exec("INSERT INTO sessions VALUES ('s-junk', 'chat', 'Junk', '2024-01-01 00:00:00+00:00', 'soon', '{}')");
  StartEngine();
  auto stored = store_->ListSessions(-1);
  ASSERT_TRUE(stored.has_value());
  std::vector<std::string> expected;
  for (const auto& s : *stored) expected.push_back(s.ID);
  std::vector<std::string> listed;
  for (std::int64_t offset = 0;; offset += 25) {
    auto page = List(offset, 25);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->total, 132);
    if (page->sessions.empty()) break;
    for (const auto& s : page->sessions) listed.push_back(s.id);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.back(), "s-junk");
}

TEST_F(SessionsTest, FirstUserMessageByInsertionOrder) {
  const std::string a = AddSession("A");
  Save(a, "assistant speaks first", Utc(2024, 1, 1), "assistant");
  Save(a, "\n  First question\nwith two lines", Utc(2024, 1, 3));
  Save(a, "an earlier time, saved later", Utc(2023, 1, 1));
  const std::string b = AddSession("B");
  Save(b, std::string(300, 'y'));
  const std::string c = AddSession("C");
  StartEngine();
  std::optional<Result<std::vector<std::pair<std::string, std::string>>>> out;
  Waiter w;
  engine_->FirstUserMessages({a, b, c, "no-such-session"}, [&](auto r) {
    {
      std::lock_guard lock(w.mutex());
      out = std::move(r);
    }
    w.Notify();
  });
  ASSERT_TRUE(w.WaitFor([&] { return out.has_value(); }));
  ASSERT_TRUE(out->has_value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {a, "First question with two lines"},
      {b, std::string(100, 'y') + "\u2026"},
      {c, ""},
      {"no-such-session", ""},
  };
  EXPECT_EQ(**out, expected);
  auto page = List(0, 10);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->sessions.size(), 3U);
  // Saving a message updates its session: b was saved into last, c never.
  EXPECT_EQ(page->sessions[0].id, b);
  EXPECT_EQ(page->sessions[1].id, a);
  EXPECT_EQ(page->sessions[2].id, c);
  for (const auto& s : page->sessions) {
    if (s.id == a) {
      EXPECT_EQ(s.firstUserMessage, "First question with two lines");
    }
  }
}

}  // namespace
}  // namespace corvanta::search::testing

// Messages that span many pages of the database file, up to several megabytes: each is on
// the file, whole, as soon as its save returns, for this connection and for any other.
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"

namespace corvanta::storage::testing {
namespace {

// Text that differs from page to page, so a page written in the wrong place shows.
std::string LongText(std::size_t size, char seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + (i / 97 + static_cast<std::size_t>(seed)) % 26);
  return text;
}

TEST_F(StoreTest, LongMessagesAreInTheFileWholeWhenTheirSaveReturns) {
  ASSERT_TRUE(store_->CreateSession(NewSession("s")));
  RawDB other(DBPath());
  // One page, a few pages, a long run of overflow pages, and several megabytes.
  const std::size_t sizes[] = {1, 4000, 100 * 1024, (5u << 20) + 1};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    Message m = NewMessage(Numbered("m", i), "s", Utc(2024, 1, 1, 0, static_cast<unsigned>(i)));
    m.Content = LongText(sizes[i], static_cast<char>(i));
    auto saved = store_->SaveMessage(m);
    ASSERT_TRUE(saved) << saved.error().message();
    texts.push_back(m.Content);
    // Another connection, while this one stays open, reads it whole...
    EXPECT_EQ(other.Value("SELECT content FROM messages WHERE id = " + Quote(m.ID)), m.Content);
    // ...and so does this one, with every earlier message intact.
    auto session = store_->GetSession("s");
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_EQ(session->Messages.size(), i + 1);
    for (std::size_t j = 0; j <= i; ++j) EXPECT_TRUE(session->Messages[j].Content == texts[j]) << "message " << j;
  }
  EXPECT_EQ(other.Value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace corvanta::storage::testing

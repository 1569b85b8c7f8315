// Session metadata as JSON text in the database.
#include <gtest/gtest.h>

#include <cmath>

#include "store_fixture.h"

namespace corvanta::storage::testing {
namespace {

// The map as JSON text, showing number types: a double prints as 1.0, an integer as 1.
std::string Dump(const std::optional<Metadata>& metadata) {
  // The marker is no JSON text, so a missing map cannot be mistaken for an empty one, which prints
  // as {}.
  if (!metadata) return "<absent>";
  JSON object = JSON::object();
  for (const auto& [key, value] : *metadata) object[key] = value;
  return object.dump();
}

TEST_F(StoreTest, MetadataIsStoredAsCompactSortedJSON) {
  JSON nested = JSON::object();
  nested["z"] = 1;
  // The last four numbers lie on both sides of the switches to exponent form: 1e-7 and 1e21 are
  // stored with an exponent, while 1e20 and 0.000001 are written out in digits.
  nested["y"] = JSON::array({1.5, true, nullptr, 1e-7, 1e21, 1e20, 0.000001});
  const struct {
    std::optional<Metadata> metadata;
    const char* stored;
  } cases[] = {
      {std::nullopt, "null"},
      {Metadata{}, "{}"},
      {Metadata{{"b", 1}, {"a", "<&>\u2028\"\x01"}, {"c", nested}, {"\xc3\xa9", 2.5}},
       "{\"a\":\"\\u003c\\u0026\\u003e\\u2028\\\"\\u0001\",\"b\":1,"
       "\"c\":{\"y\":[1.5,true,null,1e-7,1e+21,100000000000000000000,0.000001],\"z\":1},\"\xc3\xa9\":2.5}"},
      {Metadata{{"ok", 1}, {"bad", JSON::array({std::nan("")})}}, ""},  // not expressible: left empty
  };
  RawDB raw(DBPath());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    Session s = NewSession(Numbered("s", i));
    s.Metadata = cases[i].metadata;
    // Creation must succeed for the map holding NaN too; a value JSON cannot express does not fail
    // the call.
    ASSERT_TRUE(store_->CreateSession(s));
    EXPECT_EQ(raw.Value("SELECT metadata FROM sessions WHERE id = " + Quote(s.ID)), cases[i].stored);
  }

  // This is the row with index 2 above, so moving the cases changes which one is read back.
  auto back = store_->GetSession("s2");
  ASSERT_TRUE(back) << back.error().message();
  // Numbers come back as doubles at every depth: the stored 1 reads as 1.0, also inside the nested
  // object.
  EXPECT_EQ(Dump(back->Metadata),
            "{\"a\":\"<&>\u2028\\\"\\u0001\",\"b\":1.0,"
            "\"c\":{\"y\":[1.5,true,null,1e-07,1e+21,1e+20,1e-06],\"z\":1.0},\"\xc3\xa9\":2.5}");
}

TEST_F(StoreTest, MetadataTextThatIsNoObjectReadsAsAbsent) {
  // Each literal is SQL, quotes included. The last one has blanks around the object and the key n
  // twice, where the later value wins: 1, then 3, reads as 3.0.
  const struct {
    const char* literal;
    const char* map;
  } cases[] = {
      {"'{}'", "{}"},
      {"'null'", "<absent>"},
      {"''", "<absent>"},
      {"'[1]'", "<absent>"},
      {"'\"text\"'", "<absent>"},
      {"'{\"a\":'", "<absent>"},
      {"'{\"a\":1} x'", "<absent>"},
      {"' {\"n\":1,\"o\":{\"m\":[2,\"x\"]},\"n\":3} '", "{\"n\":3.0,\"o\":{\"m\":[2.0,\"x\"]}}"},
  };
  RawDB raw(DBPath());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    raw.Exec("INSERT INTO sessions VALUES ('s" + std::to_string(i) + "', 'chat', 't', '2024-01-01', '2024-01-01', " +
             cases[i].literal + ")");
  }
  // Text that cannot be read as an object costs a session its metadata only: the listing still
  // succeeds and holds every row.
  auto list = store_->ListSessions(-1);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].literal);
    auto session = store_->GetSession(Numbered("s", i));
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(Dump(session->Metadata), cases[i].map);
  }
}

}  // namespace
}  // namespace corvanta::storage::testing

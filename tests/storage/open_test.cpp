// Opening the database: where the file goes, the schema it gets, and files it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "store_fixture.h"

namespace corvanta::storage::testing {
namespace {

namespace fs = std::filesystem;

// Sorting by name makes the result independent of the order in which the objects were created.
const char* kSchemaObjects = "SELECT type, name, tbl_name FROM sqlite_master ORDER BY name";

TEST_F(StoreTest, FirstOpenCreatesPrivateFileWithSchema) {
  struct stat st {};
  ASSERT_EQ(::stat(DBPath().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RawDB raw(DBPath());
  // SQLite adds the two autoindex entries itself, one for each TEXT primary key; the other names
  // come from the schema.
  const std::vector<std::vector<std::string>> objects = {
      {"index", "idx_messages_session_id", "messages"},
      {"index", "idx_messages_timestamp", "messages"},
      {"index", "idx_sessions_created_at", "sessions"},
      {"table", "messages", "messages"},
      {"table", "sessions", "sessions"},
      {"index", "sqlite_autoindex_messages_1", "messages"},
      {"index", "sqlite_autoindex_sessions_1", "sessions"},
  };
  EXPECT_EQ(raw.Rows(kSchemaObjects), objects);

  // name, declared type, NOT NULL, primary key
  const char* kColumns = "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid";
  auto columns = [&](const char* table) {
    std::string sql = kColumns;
    // The table name is put into a copy of the text as a quoted literal, since Rows is given
    // nothing but the SQL.
    sql.replace(sql.find("?1"), 2, Quote(table));
    return raw.Rows(sql);
  };
  // The id shows 0 for NOT NULL although it is the primary key: SQLite does not imply NOT NULL for
  // a TEXT key, so only a declaration would turn it to 1.
  EXPECT_EQ(columns("sessions"), (std::vector<std::vector<std::string>>{{"id", "TEXT", "0", "1"},
                                                                        {"tool_type", "TEXT", "1", "0"},
                                                                        {"title", "TEXT", "1", "0"},
                                                                        {"created_at", "DATETIME", "1", "0"},
                                                                        {"updated_at", "DATETIME", "1", "0"},
                                                                        {"metadata", "TEXT", "0", "0"}}));
  EXPECT_EQ(columns("messages"), (std::vector<std::vector<std::string>>{{"id", "TEXT", "0", "1"},
                                                                        {"session_id", "TEXT", "1", "0"},
                                                                        {"role", "TEXT", "1", "0"},
                                                                        {"content", "TEXT", "1", "0"},
                                                                        {"timestamp", "DATETIME", "1", "0"}}));
  EXPECT_EQ(raw.Rows("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('messages')"),
            (std::vector<std::vector<std::string>>{{"sessions", "session_id", "id", "CASCADE"}}));
  EXPECT_EQ(raw.Rows("SELECT name, desc FROM pragma_index_xinfo('idx_sessions_created_at') WHERE key"),
            (std::vector<std::vector<std::string>>{{"created_at", "1"}}));
  // The settings the store applies are its own connection's; the file keeps SQLite's defaults.
  EXPECT_EQ(raw.Value("PRAGMA journal_mode"), "delete");
}

TEST_F(StoreTest, ReopenKeepsSchemaAndRows) {
  ASSERT_TRUE(store_->CreateSession(NewSession("s1")));
  ASSERT_TRUE(store_->SaveMessage(NewMessage("m1", "s1")));
  // The sql column is compared too, so a table rebuilt under the same name with another definition
  // would show.
  const auto before = RawDB(DBPath()).Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(store_->Close());

  store_ = Open();
  ASSERT_TRUE(store_);
  EXPECT_EQ(RawDB(DBPath()).Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"), before);
  auto session = store_->GetSession("s1");
  ASSERT_TRUE(session) << session.error().message();
  ASSERT_EQ(session->Messages.size(), 1u);
  EXPECT_EQ(session->Messages[0].ID, "m1");
}

// Runs the body with the working directory set to `dir`.
template <class F>
void InDirectory(const std::string& dir, F body) {
  // The working directory belongs to the whole process, so relative paths change meaning
  // everywhere while the body runs.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  body();
  // A failed ASSERT in the body returns from the body alone, so the old directory is still
  // restored.
  fs::current_path(old);
}

TEST(StoreOpenTest, FileLocationFollowsTheFolderName) {
  TempDir tmp;
  fs::create_directories(tmp.path() + "/file:x");
  // There is deliberately no folder a: the path a/../b/ works only if it is reduced to b as text,
  // because the system's own lookup would stop at the missing a.
  fs::create_directories(tmp.path() + "/b");
  struct Case {
    const char* dataDir;
    const char* file;  // relative to the working directory
  } cases[] = {
      {"", "corvanta.db"},  // the bare name, in the working directory
      {"a/../b/", "b/corvanta.db"},
      {"file:x", "file:x/corvanta.db"},  // a folder name, never a URI
  };
  InDirectory(tmp.path(), [&] {
    for (const auto& c : cases) {
      auto store = NewSQLiteStore(c.dataDir);
      ASSERT_TRUE(store) << c.dataDir << ": " << store.error().message();
      Session s;
      s.ID = "s";
      EXPECT_TRUE((*store)->CreateSession(s));
      EXPECT_TRUE((*store)->Close());
      EXPECT_TRUE(fs::is_regular_file(c.file)) << c.dataDir;
      // The leading ./ keeps this second connection from taking a name that starts with file: as a
      // URI, so it opens the same file the store should have made.
      EXPECT_EQ(RawDB(std::string("./") + c.file).Value("SELECT id FROM sessions"), "s") << c.dataDir;
    }
  });
}

TEST(StoreOpenTest, FileThatIsNoDatabaseFailsAndIsLeftAlone) {
  TempDir tmp;
  const std::string path = tmp.path() + "/corvanta.db";
  std::string junk;
  // 200 copies of 37 characters make 7400 bytes, well past the 100-byte header by which SQLite
  // knows its files, so the refusal is due to the content and not to a short file.
  for (int i = 0; i < 200; ++i) junk += "this is a text file, not a database. ";
  corvanta::testing::WriteFileOrFail(path, junk);

  auto store = NewSQLiteStore(tmp.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().domain(), ErrorDomain::kSQLite);
  EXPECT_EQ(store.error().code(), SQLITE_NOTADB);
  EXPECT_EQ(store.error().message(), "file is not a database");
  // The refused file must stay the same byte for byte, and the single directory entry shows that
  // no journal or other file was left beside it.
  EXPECT_EQ(corvanta::testing::ReadFileOrEmpty(path), junk);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(StoreOpenTest, MissingFolderFailsWithoutCreatingIt) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/missing";
  auto store = NewSQLiteStore(dir);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().domain(), ErrorDomain::kSQLite);
  // The low byte is the primary result code; the mask accepts extended variants too. For example,
  // SQLITE_CANTOPEN_ISDIR is 526, and 526 & 0xff is 14, SQLITE_CANTOPEN.
  EXPECT_EQ(store.error().code() & 0xff, SQLITE_CANTOPEN);
  EXPECT_EQ(store.error().message(), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace corvanta::storage::testing

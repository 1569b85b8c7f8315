// Whatever state the cache is in, the engine answers what the database holds: a missing,
// deleted, truncated, garbage, foreign or unusable index is rebuilt or done without.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/file_io.h"
#include "search/index_file.h"
#include "search_fixture.h"

namespace corvanta::search::testing {
namespace {

namespace fs = std::filesystem;

// The tests fill a database, bring the cache into some state and start the engine on it. They
// judge the result mainly by the answers to searches, which must not depend on that state.
class IndexLifecycleTest : public SearchTest {
 protected:
  // A few sessions with distinct words; returns the ID of the message holding "needle".
  std::string Fill(int messages = 200) {
    const std::string s = AddSession("Lifecycle");
    std::string needle;
    for (int i = 0; i < messages; ++i) {
      // The needle goes into the middle message, number 100 of 0 to 199 by default. The times are
      // a second apart, so the messages have a definite order. With no messages the loop does not
      // run and the returned ID is empty.
      const std::string id =
          Save(s, "message number " + std::to_string(i) + (i == messages / 2 ? " with the needle" : ""),
               Utc(2024, 1, 1) + std::chrono::seconds(i));
      if (i == messages / 2) needle = id;
    }
    return needle;
  }
  // Expects a database filled by Fill: one message with the needle, and "message number" in as
  // many messages as given. The needle is stored in small letters and searched in capitals, so the
  // answer also depends on case folding.
  void ExpectAnswers(const std::string& needle, std::int64_t messages) {
    EXPECT_EQ(Search("NEEDLE").IDs(), std::vector<std::string>{needle});
    const Answer all = Search("message number");
    ASSERT_TRUE(all.count);
    // Counting stops at kCountCap: 200 messages give 200, not capped, while 3000 give kCountCap,
    // marked as capped. A number exactly at the cap does not count as capped.
    EXPECT_EQ(all.count->count, std::min<std::size_t>(static_cast<std::size_t>(messages), kCountCap));
    EXPECT_EQ(all.count->capped, messages > static_cast<std::int64_t>(kCountCap));
    EXPECT_TRUE(Search("haystack").IDs().empty());
  }
  std::uint64_t FileSize(const std::string& path) { return fs::exists(path) ? fs::file_size(path) : 0; }
};

TEST_F(IndexLifecycleTest, MissingIndexIsBuiltInAPrivateFile) {
  const std::string needle = Fill();
  StartEngine();
  WaitUntilIndexed(200);
  ExpectAnswers(needle, 200);
  struct stat st {};
  ASSERT_EQ(::stat(CacheFolder().c_str(), &st), 0);
  // The mask leaves the nine permission bits and drops the file type that st_mode also carries.
  // Folder and file must be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat(IndexPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // A second start uses what is there.
  StartEngine();
  WaitUntilIndexed(200);
  ExpectAnswers(needle, 200);
}

TEST_F(IndexLifecycleTest, IndexDeletedWhileRunningIsRebuilt) {
  const std::string needle = Fill();
  StartEngine();
  WaitUntilIndexed(200);
  // On POSIX systems a deleted file stays usable through handles already open, so the engine gets
  // no error from the deletion itself. The test therefore checks below that a file is back at the
  // path, and that both the old and the new message are found.
  SearchIndex::Remove(IndexPath());
  const std::string s = AddSession("After");
  const std::string later = Save(s, "a later needle");  // tells the engine
  WaitUntilIndexed(201);
  EXPECT_TRUE(fs::exists(IndexPath()));
  const Answer a = Search("needle");
  EXPECT_EQ(a.IDs().size(), 2U);
  EXPECT_EQ(a.count->count, 2U);
}

// Damaged files: each is replaced, or the search reads the database; never a wrong answer.
TEST_F(IndexLifecycleTest, DamagedIndexNeverGivesAWrongAnswer) {
  // 3000 messages are more than kCountCap, so the capped count is checked after each kind of
  // damage too.
  const std::string needle = Fill(3000);
  struct Damage {
    const char* what;
    std::function<void(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"truncated to half", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"truncated to a page", [](const std::string& p) { fs::resize_file(p, 4096); }},
      {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }},
      {"garbage",
       [](const std::string& p) {
         std::ofstream out(p, std::ios::binary | std::ios::trunc);
         // The bytes follow a fixed pattern from 0 to 250 and are the same in each run. The
         // largest product, 99999 * 7919 = 791892081, still fits an int.
         for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i * 7919 % 251));
       }},
      {"pages overwritten in the middle",
       [](const std::string& p) {
         // Opening for both reading and writing keeps the existing content; for writing alone the
         // stream would empty the file. The start of the file thus stays intact and the damage
         // begins a third of the way in.
         std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(static_cast<std::streamoff>(fs::file_size(p) / 3));
         for (int i = 0; i < 64 * 1024; ++i) out.put('\x5A');
       }},
      {"a symbolic link in its place",
       [](const std::string& p) {
         fs::remove(p);
         // The link leads to an existing file, so opening the path would follow it. The check at
         // the end of the round wants the link itself gone.
         std::ofstream(p + ".elsewhere") << "x";
         fs::create_symlink(p + ".elsewhere", p);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    StartEngine();
    WaitUntilIndexed(3000);
    StopEngine();  // the index is checkpointed into its file when it closes
    // Done while no engine runs, so that the next one meets the damage when it opens the index.
    d.apply(IndexPath());
    StartEngine();
    WaitUntilIndexed(3000);
    ExpectAnswers(needle, 3000);
    EXPECT_FALSE(fs::is_symlink(IndexPath()));
  }
}

TEST_F(IndexLifecycleTest, IndexOfAnotherDatabaseIsNotUsed) {
  // Another database's index, copied to where this database's index goes.
  {
    TempDir other(TempDir::MemoryBase());
    auto otherStore = storage::NewSQLiteStore(other.path());
    ASSERT_TRUE(otherStore.has_value());
    storage::Session session{"s-other", "chat", "Other", ZonedTime{}, ZonedTime{}, {}, storage::Metadata{}};
    ASSERT_TRUE((*otherStore)->CreateSession(session));
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE((*otherStore)
                      ->SaveMessage({"m-other-" + std::to_string(i), "s-other", "user",
                                     "the needle of another database", ZonedTime{}}));
    }
    const std::string otherDB = other.path() + "/corvanta.db";
    // This engine reads the other database but writes its index into this test's cache folder.
    SearchEngine engine({otherDB, CacheFolder(), {}});
    Waiter w;
    engine.SetProgressListener([&](const IndexProgress& p) {
      if (p.state == IndexProgress::State::kReady) w.Notify();
    });
    ASSERT_TRUE(w.WaitFor([&] { return engine.Progress().state == IndexProgress::State::kReady; }));
    (void)(*otherStore)->Close();
    // The index's file name is derived from the database's canonical path, so the two databases
    // have different ones. Copying to IndexPath() puts the foreign index where this database's
    // engine looks.
    fs::copy_file(IndexPathFor(CacheFolder(), fs::canonical(otherDB).string()), IndexPath(),
                  fs::copy_options::overwrite_existing);
  }
  // Both databases contain the word "needle", so answers from the foreign index would show up as
  // m-other IDs instead of the one expected here.
  const std::string needle = Fill();
  StartEngine();
  WaitUntilIndexed(200);
  ExpectAnswers(needle, 200);
}

TEST_F(IndexLifecycleTest, UnusableCacheFolderMeansSearchingWithoutAnIndex) {
  const std::string needle = Fill();
  struct Folder {
    const char* what;
    std::function<void()> apply;
  };
  const Folder folders[] = {
      {"a file where the folder should be", [this] { BlockCacheFolder(); }},
      {"a read-only folder, or one of another user",
       [this] {
         fs::remove_all(CacheFolder());
         ASSERT_TRUE(MkdirAll(CacheFolder()));
         // Root writes into read-only folders; a folder of another user is refused all the same.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(CacheFolder().c_str(), 65534, 65534), 0);
         } else {
           // Mode 0500 lets the owner list and enter the folder but not create files in it.
           ASSERT_EQ(::chmod(CacheFolder().c_str(), 0500), 0);
         }
       }},
      {"a symbolic link as the folder",
       [this] {
         fs::remove_all(CacheFolder());
         // The link leads to a real, writable folder, so it is refused for being a link and not
         // because writing would fail.
         fs::create_directory(CacheFolder() + ".real");
         fs::create_directory_symlink(CacheFolder() + ".real", CacheFolder());
       }},
  };
  int round = 0;
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.what);
    ++round;
    fs::remove_all(CacheFolder());
    // Removing a link leaves its target in place, so the target folder is removed by itself;
    // otherwise it would outlive the round.
    fs::remove_all(CacheFolder() + ".real");
    f.apply();
    StartEngine();
    WaitUntilIndexed(200);
    EXPECT_EQ(Progress().state, IndexProgress::State::kBypassed);
    ExpectAnswers(needle, 200);
    // A message saved meanwhile is found too.
    const std::string s = AddSession("Meanwhile");
    // The database is kept from round to round, so each round needs its own word (latecomer1,
    // latecomer2, latecomer3) to find just one message. The text avoids "needle" and "message
    // number", which keeps the 200 expected by ExpectAnswers right.
    const std::string word = "latecomer" + std::to_string(round);
    const std::string later = Save(s, "one more " + word);
    EXPECT_EQ(Search(word).IDs(), std::vector<std::string>{later});
    StopEngine();
    ::chmod(CacheFolder().c_str(), 0700);
  }
}

TEST_F(IndexLifecycleTest, DatabaseChangedByAnotherProgramIsFollowed) {
  const std::string needle = Fill();
  StartEngine();
  WaitUntilIndexed(200);
  const std::string s = AddSession("Elsewhere");
  RawDB raw(DBPath());
  // Added behind the engine's back: the next search sees it, and so does a catch-up.
  raw.Exec("INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('m-raw-1', '" + s +
           "', 'user', 'needle from elsewhere', '2030-01-01 00:00:00+00:00')");
  // There is no wait before this search, so the new row must be found even if it is not indexed
  // yet. The newest message comes first: 2030 before the needle of 2024.
  EXPECT_EQ(Search("needle").IDs(), (std::vector<std::string>{"m-raw-1", needle}));
  raw.Exec("INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('m-raw-2', '" + s +
           "', 'user', 'another needle', '2031-01-01 00:00:00+00:00')");
  engine_->RequestCatchUp();
  // The 200 messages from Fill and the two raw rows.
  WaitUntilIndexed(202);
  EXPECT_EQ(Search("needle").IDs(), (std::vector<std::string>{"m-raw-2", "m-raw-1", needle}));
}

// A database rewritten under the same path (rows deleted and written anew, then vacuumed): the
// index built from it before no longer fits and is rebuilt.
TEST_F(IndexLifecycleTest, RewrittenOrVacuumedDatabaseGetsANewIndex) {
  const std::string needle = Fill();
  StartEngine();
  WaitUntilIndexed(200);
  StopEngine();
  {
    RawDB raw(DBPath());
    // Keeps the 199 messages without the needle and inserts them in reverse order, so that row
    // numbers no longer belong to the messages the old index knew them by.
    raw.Exec(
        "CREATE TEMP TABLE keep AS SELECT * FROM messages WHERE content NOT LIKE '%needle%' ORDER BY rowid DESC;"
        "DELETE FROM messages; INSERT INTO messages SELECT * FROM keep; DROP TABLE keep;");
    // Brings the total back to 200, the same as before, so the number of rows alone does not give
    // the change away. The session is borrowed from an existing row.
    raw.Exec(
        "INSERT INTO messages (id, session_id, role, content, timestamp) SELECT 'm-new', session_id, 'user', "
        "'a new needle', '2030-01-01 00:00:00+00:00' FROM messages LIMIT 1");
    raw.Exec("VACUUM");
  }
  StartEngine();
  WaitUntilIndexed(200);
  EXPECT_EQ(Search("needle").IDs(), std::vector<std::string>{"m-new"});
  // The deleted needle message also held "message number" and its replacement does not, which
  // leaves 199. An index kept from before would still count 200.
  EXPECT_EQ(Search("message number").count->count, 199U);
}

}  // namespace
}  // namespace corvanta::search::testing

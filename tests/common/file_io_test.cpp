// The atomic write of files the user saves (exports): a new file or a replaced one, and
// failures that leave the folder as it was.
#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public ::testing::Test {
 protected:
  // Directory iteration has no defined order, so the names are sorted to compare equal to a fixed
  // list. Listing the whole folder also makes a leftover temporary file show up under whatever
  // name it has.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Path(const char* name) const { return dir.path() + "/" + name; }

  TempDir dir;
};

TEST_F(AtomicWriteTest, WritesANewFileOrReplacesOneKeepingItsMode) {
  // With mask 022 a plain 0666 create would give 0644, so the 0600 expected below can only come
  // from the writer itself.
  const mode_t oldMask = ::umask(022);
  ASSERT_TRUE(WriteFileAtomically(Path("new.md"), "fresh").has_value());
  EXPECT_EQ(ReadFile(Path("new.md")).value_or(""), "fresh");
  struct stat st {};
  ASSERT_EQ(::stat(Path("new.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(WriteFileInPlace(Path("old.md"), "old", 0644).has_value());
  ASSERT_TRUE(WriteFileAtomically(Path("old.md"), "replaced").has_value());
  EXPECT_EQ(ReadFile(Path("old.md")).value_or(""), "replaced");
  ASSERT_EQ(::stat(Path("old.md").c_str(), &st), 0);
  // The replaced file keeps the 0644 it had, although a new file gets 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(oldMask);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"new.md", "old.md"}));
}

TEST_F(AtomicWriteTest, AFolderThatIsAFileFailsWithoutCreatingAnything) {
  ASSERT_TRUE(WriteFileInPlace(Path("plain"), "a file, not a folder").has_value());
  const auto written = WriteFileAtomically(Path("plain") + "/out.md", "text");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().Is(ErrorDomain::kErrno, ENOTDIR)) << written.error().message();
  EXPECT_NE(written.error().message().find(Path("plain")), std::string::npos) << written.error().message();
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
  EXPECT_EQ(ReadFile(Path("plain")).value_or(""), "a file, not a folder");
}

TEST_F(AtomicWriteTest, AWriteCutShortLeavesTheOldFileWholeAndNoTemporaryFile) {
  ASSERT_TRUE(WriteFileInPlace(Path("export.json"), "old content").has_value());
  // A file size limit stops the write part way, also for root.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. Of the 10000 bytes at
  // most 100 fit in the file.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = WriteFileAtomically(Path("export.json"), std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  // Limit and handler hold for the whole process, so both are put back before an ASSERT can leave
  // the test.
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().Is(ErrorDomain::kErrno, EFBIG)) << written.error().message();
  EXPECT_EQ(ReadFile(Path("export.json")).value_or(""), "old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"export.json"});
}

}  // namespace
}  // namespace corvanta::testing

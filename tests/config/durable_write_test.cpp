// What the configuration and the key file hold counts only once it is on disk: each in-place
// rewrite ends with fdatasync, after the last byte is written and the file cut to size, and a
// sync that fails is a write that fails. This test program replaces fdatasync with one that
// notes what the file holds when it is called and can fail on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/vault.h"
#include "support/temp_home.h"

namespace corvanta::config {
namespace {

struct Sync {
  std::string path;
  std::string content;  // the file's content when the sync was asked for
};

std::mutex syncsMutex;
std::vector<Sync> syncs;
std::string failingPath;  // a sync of this file fails with EIO

std::string PathOf(int fd) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::vector<Sync> TakeSyncs() {
  std::lock_guard lock(syncsMutex);
  return std::exchange(syncs, {});
}

void FailSyncsOf(const std::string& path) {
  std::lock_guard lock(syncsMutex);
  failingPath = path.empty() ? path : std::filesystem::canonical(path).string();
}

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

class DurableWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)DefaultConfig();
    (void)TakeSyncs();
  }
  void TearDown() override { FailSyncsOf(""); }

  testing::TempHome home_;
};

TEST_F(DurableWriteTest, EachRewriteIsSyncedWithItsFinalContent) {
  // A longer old file: the sync comes after the file is cut to the new length.
  testing::WriteFileOrFail(getConfigPath(), std::string(4096, ' ') + "{}");
  Config config = DefaultConfig();
  config.Theme = "light";
  ASSERT_TRUE(config.Save());
  auto saved = TakeSyncs();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].path, Canonical(getConfigPath()));
  EXPECT_EQ(saved[0].content, *MarshalConfig(config));

  ASSERT_TRUE(config.SetAPIKey("sk-durable"));
  auto signedIn = TakeSyncs();
  ASSERT_EQ(signedIn.size(), 2u) << "the key file, then the configuration";
  EXPECT_EQ(signedIn[0].path, Canonical(getEncryptedKeyPath()));
  EXPECT_EQ(signedIn[0].content, testing::ReadFileOrEmpty(getEncryptedKeyPath()));
  EXPECT_EQ(signedIn[0].content.size(), 28u + 10u);
  EXPECT_EQ(signedIn[1].path, Canonical(getConfigPath()));
  EXPECT_EQ(signedIn[1].content, *MarshalConfig(config));
}

TEST_F(DurableWriteTest, AFailingSyncIsAFailedWrite) {
  Config config = DefaultConfig();
  ASSERT_TRUE(config.Save());
  FailSyncsOf(getConfigPath());
  config.Theme = "light";
  auto saved = config.Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "failed to write config: sync " + getConfigPath() + ": Input/output error");
  EXPECT_TRUE(saved.error().Is(ErrorDomain::kErrno, EIO));

  // Sign-in: the key file's sync fails, so the sign-in fails and the configuration is not saved.
  FailSyncsOf("");
  ASSERT_TRUE(saveEncryptedAPIKey("sk-old"));
  FailSyncsOf(getEncryptedKeyPath());
  const std::string configBefore = testing::ReadFileOrEmpty(getConfigPath());
  (void)TakeSyncs();
  auto signedIn = config.SetAPIKey("sk-new");
  ASSERT_FALSE(signedIn);
  EXPECT_EQ(signedIn.error().message(), "sync " + getEncryptedKeyPath() + ": Input/output error");
  EXPECT_EQ(TakeSyncs().size(), 1u);
  EXPECT_EQ(testing::ReadFileOrEmpty(getConfigPath()), configBefore);
}

}  // namespace
}  // namespace corvanta::config

// Stands in for the C library's fdatasync in this program.
extern "C" int fdatasync(int fd) {
  using namespace corvanta::config;
  const std::string path = PathOf(fd);
  std::lock_guard lock(syncsMutex);
  syncs.push_back({path, corvanta::testing::ReadFileOrEmpty(path)});
  if (!failingPath.empty() && path == failingPath) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

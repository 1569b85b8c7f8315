// Storing the configuration and the sealed key past the file size limit, on a full disk and in
// a read-only data folder: each failure is a clear error naming the file, nothing crashes, and
// what was stored before (the previous key, the previous configuration file) is still there
// and still loads. Each case runs in a child process, which sets the fault on itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "config/vault.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

using config::Config;

constexpr std::string_view kOldKey = "sk-old0123456789";

enum class Start { kFirstRun, kSignedIn };

// What the data folder holds before the fault: nothing, or the files of an earlier sign-in.
struct Before {
  std::string config;
  std::string key;
};

Before Prepare(Start start) {
  Config c = config::DefaultConfig();
  if (start == Start::kFirstRun) return {};
  c.Theme = "light";
  if (!c.SetAPIKey(std::string(kOldKey))) return {};
  return {ReadFileOrEmpty(config::getConfigPath()), ReadFileOrEmpty(config::getEncryptedKeyPath())};
}

std::string Compare(const std::string& path, const std::string& before) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return before.empty() ? "absent" : "lost";
  if (ReadFileOrEmpty(path) != before) return "changed";
  return before.empty() ? "empty" : "as before";
}

// In the child: prepares the folder, applies the fault, runs the operation on the record that
// start-up would load, and reports the outcome and what the folder then holds.
void RunCase(int fd, Start start, const std::function<bool()>& applyFault, const std::function<Status(Config&)>& op) {
  const Before before = Prepare(start);
  if (!applyFault()) {
    Report(fd, "fault not applied");
    return;
  }
  auto loaded = config::LoadConfig();
  Config c = loaded ? *loaded : config::DefaultConfig();
  const Status st = op(c);
  Report(fd, st ? "ok" : st.error().message());
  Report(fd, "record key " + c.APIKey);
  Report(fd, "config.json " + Compare(config::getConfigPath(), before.config));
  Report(fd, "config.enc " + Compare(config::getEncryptedKeyPath(), before.key));
  auto reloaded = config::LoadConfig();
  Report(fd, "start-up key " + (reloaded ? reloaded->APIKey : "? " + reloaded.error().message().substr(0, 80)));
}

Status SignInAgain(Config& c) { return c.SetAPIKey("sk-new9876543210"); }
Status FirstSignIn(Config& c) { return c.SetAPIKey("sk-first"); }
// The file grows by more than a page, so it needs room it does not have yet.
Status SaveLarger(Config& c) {
  c.AdvancedOptions["note"] = std::string(6000, 'y');
  return c.Save();
}

struct Row {
  std::string name;
  Start start;
  std::function<Status(Config&)> op;
  std::string outcome;  // with <dir> for the data folder
  std::string recordKey;
};

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>", at)) {
    text.replace(at, 5, dir);
  }
  return text;
}

// The report of a failed operation that left the folder as it was.
std::string Untouched(const Row& row, const std::string& dir) {
  const bool signedIn = row.start == Start::kSignedIn;
  return Expand(row.outcome, dir) + "\nrecord key " + row.recordKey + "\nconfig.json " +
         (signedIn ? "as before" : "absent") + "\nconfig.enc " + (signedIn ? "as before" : "absent") +
         "\nstart-up key " + (signedIn ? std::string(kOldKey) : "") + "\n";
}

void RunRows(const std::vector<Row>& rows, const std::function<bool()>& applyFault) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const std::string dir = config::getDefaultDataDir();
    const auto outcome = RunInChild([&](int fd) { RunCase(fd, row.start, applyFault, row.op); });
    ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
    EXPECT_EQ(outcome.report, Untouched(row, dir));
  }
}

// The process may not write files past 16 bytes (RLIMIT_FSIZE, SIGXFSZ ignored).
TEST(SettingsFaultTest, FileSizeLimitKeepsTheStoredKeyAndConfiguration) {
  RunRows(
      {
          {"sign-in again", Start::kSignedIn, SignInAgain, "write <dir>/config.enc: File too large",
           "sk-new9876543210"},
          {"save a larger file", Start::kSignedIn, SaveLarger,
           "failed to write config: write <dir>/config.json: File too large", std::string(kOldKey)},
      },
      [] {
        LimitFileSize(16);
        return true;
      });
}

// A real full file system: a small tmpfs over the data folder, filled up before the operation.
TEST(SettingsFaultTest, FullDiskKeepsTheStoredKeyAndConfiguration) {
  {
    TempHome probe;
    const auto can = RunInChild([&](int fd) { Report(fd, MountSmallDisk(probe.path(), 1 << 16) ? "yes" : "no"); });
    if (can.report != "yes\n") GTEST_SKIP() << "cannot mount a small file system here";
  }
  const auto fault = [] {
    const std::string dir = config::getDefaultDataDir();
    // The folder's content moves onto the small disk: files made before are made again there.
    return MountSmallDisk(dir, 1 << 16);
  };
  for (const Row& row : std::vector<Row>{
           {"save a larger file", Start::kSignedIn, SaveLarger,
            "failed to write config: write <dir>/config.json: No space left on device", std::string(kOldKey)},
           {"first sign-in", Start::kFirstRun, FirstSignIn, "write <dir>/config.enc: No space left on device",
            "sk-first"},
       }) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const std::string dir = config::getDefaultDataDir();
    const auto outcome = RunInChild([&](int fd) {
      (void)config::DefaultConfig();
      if (!fault()) return Report(fd, "fault not applied");
      RunCase(
          fd, row.start, [&] { return FillDisk(dir); }, row.op);
    });
    ASSERT_TRUE(outcome.CleanExit()) << outcome.Describe();
    std::string expected = Untouched(row, dir);
    if (row.start == Start::kFirstRun) {
      // The key file was created before the write found no room; it is empty, and an empty
      // key file is one that does not open.
      expected = Expand(row.outcome, dir) + "\nrecord key sk-first\nconfig.json absent\nconfig.enc empty\n" +
                 "start-up key \n";
    }
    EXPECT_EQ(outcome.report, expected);
  }
}

// The data folder and its files cannot be written. Root ignores file modes, so the child gives
// that power up first.
TEST(SettingsFaultTest, ReadOnlyDataFolderFailsClearlyAndKeepsWhatIsStored) {
  RunRows(
      {
          {"first sign-in", Start::kFirstRun, FirstSignIn, "open <dir>/config.enc: Permission denied", "sk-first"},
          {"sign-in again", Start::kSignedIn, SignInAgain, "open <dir>/config.enc: Permission denied",
           "sk-new9876543210"},
          {"save", Start::kSignedIn, SaveLarger, "failed to write config: open <dir>/config.json: Permission denied",
           std::string(kOldKey)},
      },
      [] {
        const std::string dir = config::getDefaultDataDir();
        for (const char* file : {"/config.enc", "/config.json"}) ::chmod((dir + file).c_str(), 0400);
        return ::chmod(dir.c_str(), 0500) == 0 && DropFileAccessOverrides();
      });
}

}  // namespace
}  // namespace corvanta::testing

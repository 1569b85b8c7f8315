// The program started with its configuration file or its database replaced by something that
// is not what it seems. A configuration that cannot be read costs one log line and the defaults,
// and the program runs; a database that cannot be opened is one log line and status 1. Start-up
// never blocks on a FIFO and never reads /dev/zero without end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kOversized = (std::size_t{64} << 20) + 1;  // one byte past what is read whole

struct Case {
  const char* name;
  const char* file;
  std::function<bool(const std::string& path, const std::string& home)> make;
  bool runs;         // true: starts and runs; false: ends with status 1
  std::string line;  // the one log line after its time stamp, "<path>" for the file's path
};

bool RegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<Case> Cases() {
  const auto fifo = [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; };
  return {
      {"configuration as a FIFO", "config.json", fifo, true,
       "Failed to load config: failed to read config: open <path>: not a regular file, using defaults"},
      {"configuration as a link to /dev/zero", "config.json",
       [](const std::string& path, const std::string&) { return ::symlink("/dev/zero", path.c_str()) == 0; }, true,
       "Failed to load config: failed to read config: open <path>: Too many levels of symbolic links, using defaults"},
      {"configuration past the size bound", "config.json",
       [](const std::string& path, const std::string&) {
         WriteFileOrFail(path, "{}");
         return ::truncate(path.c_str(), static_cast<off_t>(kOversized)) == 0;
       },
       true, "Failed to load config: failed to read config: read <path>: File too large, using defaults"},
      {"database as a FIFO", "corvanta.db", fifo, false,
       "Failed to initialize storage: unable to open database file: open <path>: not a regular file"},
      {"database as a link to a file elsewhere", "corvanta.db",
       [](const std::string& path, const std::string& home) {
         WriteFileOrFail(home + "/elsewhere.db", "");
         return ::symlink((home + "/elsewhere.db").c_str(), path.c_str()) == 0;
       },
       false,
       "Failed to initialize storage: unable to open database file: open <path>: Too many levels of symbolic links"},
      {"database as a folder", "corvanta.db",
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; }, false,
       "Failed to initialize storage: unable to open database file: open <path>: Is a directory"},
  };
}

TEST(OwnFilesProcessTest, StartUpRefusesFilesThatAreNotWhatTheySeem) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::filesystem::create_directories(home.dataDir());
    const std::string path = home.dataDir() + "/" + c.file;
    ASSERT_TRUE(c.make(path, home.path()));
    const std::string database = home.dataDir() + "/corvanta.db";

    SpawnedProgram program(CORVANTA_APP_BINARY, ProgramEnvironment(home.path()));
    ASSERT_TRUE(program.started());
    if (c.runs) {
      // Past the configuration and into the store: the database is there. Then the usual stop.
      ASSERT_TRUE(WaitUntil([&] { return RegularFile(database); })) << "start-up did not get past the configuration";
      program.Signal(SIGTERM);
    }
    const auto outcome = program.Wait(60s);
    ASSERT_TRUE(outcome.has_value()) << "the program did not end";
    if (c.runs) {
      // Stopped by our signal: with status 0 once the window runs, or by the signal itself while
      // start-up is still under way. Never by anything else.
      EXPECT_TRUE(outcome->CleanExit() || outcome->signal == SIGTERM) << outcome->Describe();
    } else {
      EXPECT_TRUE(outcome->exited && outcome->status == 1) << outcome->Describe();
    }
    const std::vector<std::string> lines = ProgramLines(outcome->report);
    ASSERT_EQ(lines.size(), 1u) << outcome->report;
    ASSERT_TRUE(std::regex_search(lines[0], std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << lines[0];
    std::string expected = c.line;
    expected.replace(expected.find("<path>"), 6, path);
    EXPECT_EQ(lines[0].substr(20), expected);
  }
}

}  // namespace
}  // namespace corvanta::testing

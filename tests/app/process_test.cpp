// The built program as a process: what it writes to standard error and how it exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/scripted_service.h"
#include "config/vault.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace corvanta::app {
namespace {

using corvanta::testing::ChildOutcome;
using corvanta::testing::ProgramEnvironment;
using corvanta::testing::ProgramLines;
using corvanta::testing::ScriptedService;
using corvanta::testing::SpawnedProgram;
using corvanta::testing::TempHome;
using corvanta::testing::WaitUntil;
using corvanta::testing::WriteFileOrFail;
using namespace std::chrono_literals;

// Bounds for hangs only; a healthy run takes a fraction of them.
constexpr auto kStartLimit = 60s;
constexpr auto kExitLimit = 30s;

// The program started as a desktop launcher starts it, in `home`.
SpawnedProgram Start(const char* program, const std::string& home, const std::vector<std::string>& args = {}) {
  return SpawnedProgram(program, ProgramEnvironment(home), args);
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  return WaitUntil([&] { return std::filesystem::exists(path); }, limit);
}

const char* const kStamp = R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

void ExpectCleanExit(const std::optional<ChildOutcome>& outcome) {
  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  EXPECT_TRUE(outcome->exited) << "ended by signal " << outcome->signal;
  if (outcome->exited) {
    EXPECT_EQ(outcome->status, 0);
  }
}

struct StartCase {
  const char* name;
  std::optional<std::string> configFile;   // "config.json" before the start; @DATA@ is the data folder
  std::optional<std::string> keyFileUser;  // a key file sealed for this user (USER) before the start
  int signal;                              // how the running program is asked to stop, once its loop runs
  std::string screen;                      // what the window shows once the loop runs
  std::vector<std::string> stderrLines;    // patterns, after the time stamp
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ProgramStartTest : public ::testing::TestWithParam<StartCase> {};

// The program is started with USER=tester, as TempHome sets it here.
TEST_P(ProgramStartTest, ShowsItsScreenLogsAsExpectedAndStopsWithStatusZero) {
  const StartCase& c = GetParam();
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  if (c.keyFileUser) {
    corvanta::testing::ScopedEnv user("USER", *c.keyFileUser);
    ASSERT_TRUE(config::saveEncryptedAPIKey("sk-started"));
  }
  if (c.configFile) {
    std::string text = *c.configFile;
    if (const auto at = text.find("@DATA@"); at != std::string::npos) text.replace(at, 6, home.dataDir());
    WriteFileOrFail(home.dataDir() + "/config.json", text);
  }

  // The program as it starts, telling the test which screen it shows once its event loop runs.
  const std::string ready = home.path() + "/ready";
  SpawnedProgram child = Start(CORVANTA_PROBE_DRIVER, home.path(), {"ready", ready});
  ASSERT_TRUE(WaitForFile(ready, kStartLimit)) << child.stderrText();
  EXPECT_EQ(corvanta::testing::ReadFileOrEmpty(ready), c.screen + "\n");
  child.Signal(c.signal);
  ExpectCleanExit(child.Wait(kExitLimit));

  const std::vector<std::string> lines = ProgramLines(child.stderrText());
  ASSERT_EQ(lines.size(), c.stderrLines.size()) << child.stderrText();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kStamp + c.stderrLines[i]))) << lines[i];
  }
  if (!lines.empty()) {
    EXPECT_EQ(child.stderrText().back(), '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramStartTest,
    ::testing::Values(StartCase{"FreshHome", std::nullopt, std::nullopt, SIGTERM, "sign-in", {}},
                      StartCase{"SignedIn", R"({"data_dir": "@DATA@"})", "tester", SIGTERM, "workspace", {}},
                      // A first run is signed out whatever a key file holds.
                      StartCase{"KeyFileWithoutConfig", std::nullopt, "tester", SIGINT, "sign-in", {}},
                      StartCase{
                          "KeyFileOfAnotherUser", R"({"data_dir": "@DATA@"})", "someone-else", SIGTERM, "sign-in", {}},
                      StartCase{"InvalidConfig",
                                "{ not json",
                                "tester",
                                SIGINT,
                                "sign-in",
                                {"Failed to load config: failed to parse config: .*, using defaults$"}}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

TEST(ProgramTest, UnopenableDatabaseEndsWithOneLineAndStatusOne) {
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  WriteFileOrFail(home.dataDir() + "/config.json",
                  R"({"api_base_url": "http://127.0.0.1:9", "data_dir": ")" + home.path() + R"(/no/such/folder"})");

  SpawnedProgram child = Start(CORVANTA_APP_BINARY, home.path());
  const std::optional<ChildOutcome> outcome = child.Wait(kStartLimit);
  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  ASSERT_TRUE(outcome->exited);
  EXPECT_EQ(outcome->status, 1);
  const std::vector<std::string> lines = ProgramLines(child.stderrText());
  ASSERT_EQ(lines.size(), 1u) << child.stderrText();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(kStamp) + "Failed to initialize storage: .+$")))
      << lines[0];
}

TEST(ProgramTest, StopsWithStatusZeroWhileASignInIsInFlight) {
  TempHome home;
  ScriptedService::Script script;
  script.holdLoginPage = true;  // never answers while the program runs
  ScriptedService service(script);
  std::filesystem::create_directories(home.dataDir());
  WriteFileOrFail(home.dataDir() + "/config.json",
                  R"({"api_base_url": ")" + service.baseURL() + R"(", "data_dir": ")" + home.dataDir() + R"("})");

  SpawnedProgram child = Start(CORVANTA_SIGNIN_DRIVER, home.path());
  ASSERT_TRUE(service.WaitUntilHeld(kStartLimit)) << child.stderrText();
  child.Signal(SIGTERM);
  ExpectCleanExit(child.Wait(kExitLimit));
  EXPECT_TRUE(ProgramLines(child.stderrText()).empty()) << child.stderrText();
}

// A stop request while start-up is blocked, before the event loop runs: the process ends at
// once, by the signal, as an unhandled signal ends a program.
class BlockedStartTest : public ::testing::TestWithParam<int> {};

TEST_P(BlockedStartTest, SignalEndsTheProcessAtOnce) {
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  const std::string blocked = home.path() + "/blocked";
  SpawnedProgram child = Start(CORVANTA_PROBE_DRIVER, home.path(), {"block", blocked});
  ASSERT_TRUE(WaitForFile(blocked, kStartLimit)) << child.stderrText();
  child.Signal(GetParam());
  const std::optional<ChildOutcome> outcome = child.Wait(kExitLimit);
  ASSERT_TRUE(outcome.has_value()) << "the signal was not honoured while start-up was blocked";
  ASSERT_NE(outcome->signal, 0) << "exit status " << outcome->status;
  EXPECT_EQ(outcome->signal, GetParam());
  EXPECT_TRUE(ProgramLines(child.stderrText()).empty()) << child.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockedStartTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// No core file and no dumpable process: what the process itself reads, started as the program
// starts, and the shipped program's limit as another process sees it.
TEST(ProgramTest, NeverDumpsItsMemory) {
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  const std::string report = home.path() + "/report";
  {
    SpawnedProgram child = Start(CORVANTA_PROBE_DRIVER, home.path(), {"hardening", report});
    ExpectCleanExit(child.Wait(kStartLimit));
  }
  EXPECT_EQ(corvanta::testing::ReadFileOrEmpty(report), "dumpable=0 core=0/0\n");

  TempHome again;
  SpawnedProgram shipped = Start(CORVANTA_APP_BINARY, again.path());
  ASSERT_TRUE(WaitForFile(again.dataDir() + "/corvanta.db", kStartLimit)) << shipped.stderrText();
  const std::string limits = corvanta::testing::ReadFileOrEmpty("/proc/" + std::to_string(shipped.pid()) + "/limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size\s+0\s+0\s+bytes)"))) << limits;
}

// The window manager's close request while the empty-fields dialog is up ends the program as
// any close does: status 0, after the store is closed.
TEST(ProgramTest, ClosingOverADialogEndsWithStatusZero) {
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  const std::string opened = home.path() + "/dialog";
  SpawnedProgram child = Start(CORVANTA_PROBE_DRIVER, home.path(), {"close-over-dialog", opened});
  ExpectCleanExit(child.Wait(kStartLimit));
  EXPECT_TRUE(std::filesystem::exists(opened)) << child.stderrText();
  EXPECT_TRUE(ProgramLines(child.stderrText()).empty()) << child.stderrText();
}

}  // namespace
}  // namespace corvanta::app

// The built program as a process: what it writes to standard error and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/scripted_service.h"
#include "config/vault.h"
#include "support/temp_home.h"

namespace corvanta::app {
namespace {

using corvanta::testing::ScriptedService;
using corvanta::testing::TempHome;
using corvanta::testing::WriteFileOrFail;
using namespace std::chrono_literals;

// Bounds for hangs only; a healthy run takes a fraction of them.
constexpr auto kStartLimit = 60s;
constexpr auto kExitLimit = 30s;

class Child {
 public:
  Child(const std::string& program, const std::string& home, std::vector<std::string> args = {}) {
    std::vector<std::string> env = {"HOME=" + home, "USER=tester", "QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8",
                                    "XDG_RUNTIME_DIR=" + home + "/run"};
    std::filesystem::create_directories(home + "/run");
    ::chmod((home + "/run").c_str(), 0700);
    for (const char* name : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // Started as a desktop launcher starts it: the stop signals with their default dispositions
    // and unblocked, whatever this test process inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &stops);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string path = program;
    std::vector<char*> argv = {path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    errFd_ = fds[0];
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    if (rc != 0) pid_ = -1;
  }

  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
  }

  void Signal(int signo) { ::kill(pid_, signo); }
  pid_t pid() const { return pid_; }

  // The wait status once the process has ended and closed its standard error, or nothing
  // when it is still running after `limit`.
  std::optional<int> WaitForExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool eof = false;
    while (std::chrono::steady_clock::now() < end) {
      if (!eof) eof = DrainStderr(50);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (!eof) eof = DrainStderr(1000);
        return status;
      }
      if (eof) std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  const std::string& stderrText() const { return err_; }

 private:
  // Reads what is there; true at end of file.
  bool DrainStderr(int timeoutMs) {
    pollfd p{errFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) return true;
    err_.append(buf, static_cast<std::size_t>(n));
    return false;
  }

  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string err_;
};

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The program's lines on standard error. The offscreen platform plugin that the tests run on
// reports a limitation of its own whenever a window gets size constraints; that line comes from
// the test platform, never from the program, and is left out.
std::vector<std::string> ProgramLines(const std::string& text) {
  static const std::string kOffscreenNotice = "This plugin does not support propagateSizeHints()";
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line != kOffscreenNotice) lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

const char* const kStamp = R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

void ExpectCleanExit(const std::optional<int>& status) {
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  if (WIFEXITED(*status)) {
    EXPECT_EQ(WEXITSTATUS(*status), 0);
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
  Child child(CORVANTA_PROBE_DRIVER, home.path(), {"ready", ready});
  ASSERT_TRUE(WaitForFile(ready, kStartLimit)) << child.stderrText();
  EXPECT_EQ(corvanta::testing::ReadFileOrEmpty(ready), c.screen + "\n");
  child.Signal(c.signal);
  ExpectCleanExit(child.WaitForExit(kExitLimit));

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

  Child child(CORVANTA_APP_BINARY, home.path());
  const std::optional<int> status = child.WaitForExit(kStartLimit);
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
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

  Child child(CORVANTA_SIGNIN_DRIVER, home.path());
  ASSERT_TRUE(service.WaitUntilHeld(kStartLimit)) << child.stderrText();
  child.Signal(SIGTERM);
  ExpectCleanExit(child.WaitForExit(kExitLimit));
  EXPECT_TRUE(ProgramLines(child.stderrText()).empty()) << child.stderrText();
}

// A stop request while start-up is blocked, before the event loop runs: the process ends at
// once, by the signal, as an unhandled signal ends a program.
class BlockedStartTest : public ::testing::TestWithParam<int> {};

TEST_P(BlockedStartTest, SignalEndsTheProcessAtOnce) {
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  const std::string blocked = home.path() + "/blocked";
  Child child(CORVANTA_PROBE_DRIVER, home.path(), {"block", blocked});
  ASSERT_TRUE(WaitForFile(blocked, kStartLimit)) << child.stderrText();
  child.Signal(GetParam());
  const std::optional<int> status = child.WaitForExit(kExitLimit);
  ASSERT_TRUE(status.has_value()) << "the signal was not honoured while start-up was blocked";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
  EXPECT_EQ(WTERMSIG(*status), GetParam());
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
    Child child(CORVANTA_PROBE_DRIVER, home.path(), {"hardening", report});
    ExpectCleanExit(child.WaitForExit(kStartLimit));
  }
  EXPECT_EQ(corvanta::testing::ReadFileOrEmpty(report), "dumpable=0 core=0/0\n");

  TempHome again;
  Child shipped(CORVANTA_APP_BINARY, again.path());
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
  Child child(CORVANTA_PROBE_DRIVER, home.path(), {"close-over-dialog", opened});
  ExpectCleanExit(child.WaitForExit(kStartLimit));
  EXPECT_TRUE(std::filesystem::exists(opened)) << child.stderrText();
  EXPECT_TRUE(ProgramLines(child.stderrText()).empty()) << child.stderrText();
}

}  // namespace
}  // namespace corvanta::app

// Closing the program (SIGTERM is its close path) while three replies and a sign-in are in
// flight, fifty times over, with the service answering before, just after or never: the program
// ends with status 0 every time, says nothing on standard error, and leaves its database intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <string>

#include "config/config.h"
#include "support/child_process.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

std::string IntegrityOf(const std::string& dbPath) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    result.clear();
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* p, int, char** v, char**) {
          *static_cast<std::string*>(p) += v[0] != nullptr ? v[0] : "NULL";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

TEST(CloseTest, ClosingWithRepliesAndASignInInFlightEndsWithStatusZero) {
  // Every request waits until the test lets it go, then gets an ordinary answer.
  RawHTTPServer service([&service](const RawRequest& req, RawConnection& out) {
    if (!service.gate().Hold()) return;
    if (req.method == "GET") {
      out.Respond(200, R"(<input name="csrf" value="tok">)");
    } else {
      out.Respond(200, R"({"choices":[{"message":{"role":"assistant","content":"late"}}]})");
    }
  });

  TempHome home;
  config::Config settings = config::DefaultConfig();
  settings.APIBaseURL = service.URL();
  ASSERT_TRUE(settings.SetAPIKey("sk-close0test"));  // straight into the workspace

  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    SpawnedProgram program(CORVANTA_BUSY_CLOSE_DRIVER, ProgramEnvironment(home.path()));
    ASSERT_TRUE(program.started());
    // Three chat calls and the sign-in's first request are waiting on the service.
    if (!service.gate().WaitUntilHeld(4, 60s)) {
      program.Signal(SIGKILL);
      FAIL() << "the program's requests did not arrive\n" << program.Wait(30s).value_or(ChildOutcome{}).Describe();
    }
    switch (run % 3) {
      case 0:  // the answers arrive as the window closes
        service.gate().ReleaseHeld();
        program.Signal(SIGTERM);
        break;
      case 1:  // the answers arrive while the program is ending
        program.Signal(SIGTERM);
        service.gate().ReleaseHeld();
        break;
      default:  // the answers never come
        program.Signal(SIGTERM);
        break;
    }
    const auto outcome = program.Wait(30s);
    service.gate().ReleaseHeld();
    ASSERT_TRUE(service.gate().WaitUntilNoneHeld());
    ASSERT_TRUE(outcome.has_value()) << "the program did not end";
    ASSERT_TRUE(outcome->CleanExit()) << outcome->Describe();
    EXPECT_EQ(ProgramLines(outcome->report), std::vector<std::string>{}) << outcome->report;
  }
  EXPECT_EQ(IntegrityOf(home.dataDir() + "/corvanta.db"), "ok");
}

}  // namespace
}  // namespace corvanta::testing

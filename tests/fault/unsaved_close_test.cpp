// The program with a real fault on its data folder while the user chats (a full file system, a
// folder without write permission, a file-size limit), ending before the window closes or still there when it
// does: what the rows said, what the file holds afterwards, and what the program writes to
// standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "config/config.h"
#include "support/child_process.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

// Both strings go to the spawned program unchanged and also make up the test's name, so each pair
// has to be unique. Only "recovers" selects the first set of expectations; any other `when` is
// judged as a fault that persists.
struct CloseCase {
  const char* fault;
  const char* when;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failure would print the
// struct's raw bytes, which are just two pointers.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.fault << " " << c.when; }

class UnsavedAtCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(UnsavedAtCloseTest, WhatWasShownIsStoredOrReportedLostAtTheClose) {
  const CloseCase& c = GetParam();
  const bool recovers = std::string(c.when) == "recovers";
  RawHTTPServer service([](const RawRequest& req, RawConnection& out) {
    // A body that does not parse is answered with "echo: ?", which matches none of the expected
    // rows and so fails the comparison below.
    auto body = ParseJSON(req.body, TrailingText::kError);
    const std::string last = body ? (*body)["messages"].back()["content"].get<std::string>() : "?";
    out.Respond(200,
                R"({"choices":[{"message":{"role":"assistant","content":)" + QuoteJSONString("echo: " + last) + "}}]}");
  });
  TempHome home;
  const std::string data = home.path() + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  config::Config settings = config::DefaultConfig();
  settings.APIBaseURL = service.URL();
  settings.DataDir = data;
  ASSERT_TRUE(settings.SetAPIKey("sk-unsaved0test"));  // straight into the workspace

  // The report lies beside the data folder, not in it, so a full or read-only data folder does not
  // by itself keep the report from being written.
  const std::string report = home.path() + "/report";
  SpawnedProgram program(
      CORVANTA_UNSAVED_CLOSE_DRIVER,
      ProgramEnvironment(home.path(), {std::string("UNSAVED_FAULT=") + c.fault, std::string("UNSAVED_WHEN=") + c.when,
                                       "UNSAVED_DATA=" + data, "UNSAVED_REPORT=" + report}));
  ASSERT_TRUE(program.started());
  const auto outcome = program.Wait(60s);
  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  // Status 77 becomes a skip, with the program's own output as the reason. It is tested ahead of
  // the clean-exit assertion so that such a run is not judged as a failure.
  if (outcome->exited && outcome->status == 77) GTEST_SKIP() << outcome->report;
  ASSERT_TRUE(outcome->CleanExit()) << outcome->Describe();

  // The first exchange is saved before the fault, so its two rows carry no mark; the four rows of
  // the next two exchanges do.
  const std::string unsaved =
      "shown:\n"
      "user: before\n"
      "assistant: echo: before\n"
      "user: during one [not saved yet]\n"
      "assistant: echo: during one [not saved yet]\n"
      "user: during two [not saved yet]\n"
      "assistant: echo: during two [not saved yet]\n";
  const std::string all =
      "user: before\n"
      "assistant: echo: before\n"
      "user: during one\n"
      "assistant: echo: during one\n"
      "user: during two\n"
      "assistant: echo: during two\n";
  const std::vector<std::string> lines = ProgramLines(outcome->report);
  if (recovers) {
    // After recovery the same six rows appear twice, on screen and in the file, in the same order
    // and without marks, and standard error stays empty.
    EXPECT_EQ(ReadFileOrEmpty(report), unsaved + "shown after:\n" + all + "stored:\n" + all);
    EXPECT_EQ(lines, std::vector<std::string>{}) << outcome->report;
  } else {
    // Only the first exchange is in the file. The four marked rows are the 4 that the single line
    // on standard error must count.
    EXPECT_EQ(ReadFileOrEmpty(report), unsaved + "stored:\nuser: before\nassistant: echo: before\n");
    ASSERT_EQ(lines.size(), 1u) << outcome->report;
    const std::regex line(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Unsaved messages lost: 4 in "New Session - \d{4}-\d\d-\d\d \d\d:\d\d"$)");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnsavedAtCloseTest,
                         ::testing::Values(CloseCase{"full", "recovers"}, CloseCase{"full", "persists"},
                                           CloseCase{"read-only", "recovers"}, CloseCase{"read-only", "persists"},
                                           CloseCase{"file-size", "recovers"}, CloseCase{"file-size", "persists"}),
                         [](const ::testing::TestParamInfo<CloseCase>& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "read-only" with "persists" becomes "read_only_persists".
                           std::string name = std::string(param.param.fault) + "_" + param.param.when;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvanta::testing

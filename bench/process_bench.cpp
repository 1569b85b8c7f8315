// Rows 1 and 7: whole processes, started afresh each time (files in the OS cache, as on a
// second start of the day), measured from the outside: wall time from spawn to exit and the
// peak resident set size that the kernel reports for the child. Row 1's baseline
// (corvanta-bench-workspace-window) is a plain Qt program that pays only what the formats
// impose, arranged at their best: the same widgets with the same texts, the newest 50 titles
// read with a bare SQL query, and the vault key derived with OpenSSL on a second thread
// meanwhile. The empty window is printed beside it for information and remains row 7's
// baseline.
//   corvanta-bench-process (--data DIR | --smoke) --app PATH --empty PATH --workspace PATH
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measure.h"

extern char** environ;

namespace corvanta::bench {
namespace {

struct Run {
  double seconds = 0;
  double peakBytes = 0;
};

// The environment the children get: ours, with HOME on the prepared home and the offscreen
// platform for both programs.
std::vector<std::string> ChildEnvironment(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HOME=", 5) == 0 || std::strncmp(*e, "QT_QPA_PLATFORM=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + home);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

Run RunOnce(const std::string& program, const std::string& mode, std::vector<std::string>& env) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  if (!mode.empty()) argv.push_back(const_cast<char*>(mode.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  Require(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0, "start " + program);
  int status = 0;
  rusage usage{};
  Require(::wait4(pid, &status, 0, &usage) == pid, "wait for " + program);
  Run run;
  run.seconds = SecondsSince(start);
  run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  Require(WIFEXITED(status) && WEXITSTATUS(status) == 0,
          program + " " + mode + " did not end after its paint (status " + std::to_string(status) + ")");
  return run;
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta::bench;
  Options options = ParseOptions(argc, argv, "--app PATH --empty PATH --workspace PATH");
  std::string app, empty, workspace;
  for (std::size_t i = 0; i + 1 < options.rest.size(); i += 2) {
    if (options.rest[i] == "--app") app = options.rest[i + 1];
    if (options.rest[i] == "--empty") empty = options.rest[i + 1];
    if (options.rest[i] == "--workspace") workspace = options.rest[i + 1];
  }
  Require(!app.empty() && !empty.empty() && !workspace.empty(), "--app, --empty and --workspace are required");
  PrepareSmokeData(options, {DataSet::kBig});
  std::vector<std::string> env = ChildEnvironment(options.paths.home());

  // One of each first, so that every measured start finds the files in the cache alike.
  (void)RunOnce(app, "start", env);
  (void)RunOnce(app, "open", env);
  (void)RunOnce(empty, "", env);
  (void)RunOnce(workspace, "", env);

  const int runs = options.smoke ? 1 : 2 * options.scale.repeats + 1;
  std::vector<double> startTime, startPeak, openPeak, emptyTime, emptyPeak, floorTime, floorPeak;
  for (int i = 0; i < runs; ++i) {
    // Alternated, so that a busy moment of the machine falls on every side alike.
    const Run ours = RunOnce(app, "start", env);
    const Run floor = RunOnce(workspace, "", env);
    const Run baseline = RunOnce(empty, "", env);
    const Run opened = RunOnce(app, "open", env);
    startTime.push_back(ours.seconds);
    startPeak.push_back(ours.peakBytes);
    floorTime.push_back(floor.seconds);
    floorPeak.push_back(floor.peakBytes);
    emptyTime.push_back(baseline.seconds);
    emptyPeak.push_back(baseline.peakBytes);
    openPeak.push_back(opened.peakBytes);
  }
  const std::string sessions = std::to_string(options.scale.big.otherSessions + options.scale.big.featured.size());
  PrintRow({1, "Cold start to workspace painted (" + sessions + " sessions), wall (vs widgets + SQL + key alone)",
            Median(startTime), Median(floorTime), Unit::kSeconds, Goal::kAtMostTimes, 1.25});
  PrintRow({1, "Cold start to workspace painted, peak RSS (vs widgets + SQL + key alone)", Median(startPeak),
            Median(floorPeak), Unit::kMegabytes, Goal::kAtMostExtraMB, 12});
  PrintNote(1, "an empty window starts in " + FormatValue(Median(emptyTime), Unit::kSeconds) + " (ours " +
                   FormatRatio(Median(startTime), Median(emptyTime)) + "), peak RSS " +
                   FormatValue(Median(emptyPeak), Unit::kMegabytes) + "; the widgets, SQL and key alone start in " +
                   FormatValue(Median(floorTime), Unit::kSeconds) + ", peak RSS " +
                   FormatValue(Median(floorPeak), Unit::kMegabytes));
  PrintRow({7,
            "Peak RSS, big database + " + std::to_string(options.scale.big.featured.front()) + "-message session open",
            Median(openPeak), Median(emptyPeak), Unit::kMegabytes, Goal::kAtMostExtraMB, 40});
  return 0;
}

#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "measure.h"

namespace corvanta::bench {

// Collects every repetition of every benchmark (still printing the usual console report to
// stderr), so the caller can take its own medians.
class RepetitionCollector : public benchmark::ConsoleReporter {
 public:
  RepetitionCollector() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times_[run.run_name.function_name].push_back(seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  [[nodiscard]] std::map<std::string, double> Medians() const {
    std::map<std::string, double> out;
    for (const auto& [name, times] : times_) out[name] = Median(times);
    return out;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

inline void InitializeGoogleBenchmark(const Options& options, int repetitions, bool interleave) {
  // The library keeps pointers into argv (the program name, for its report): they must live on.
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  args = {"bench", "--benchmark_color=false"};
  if (options.smoke) {
    args.emplace_back("--benchmark_min_time=0.001");
    args.emplace_back("--benchmark_repetitions=1");
  } else {
    args.emplace_back("--benchmark_min_time=0.2");
    args.emplace_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (interleave) args.emplace_back("--benchmark_enable_random_interleaving=true");
  }
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
}

// Runs the registered benchmarks, each repeated, in random interleaving so that a busy moment
// of the machine does not fall on one side only. Returns seconds per iteration (median of the
// repetitions) by benchmark name.
inline std::map<std::string, double> RunRegisteredBenchmarks(const Options& options) {
  InitializeGoogleBenchmark(options, options.scale.repeats + 2, true);
  RepetitionCollector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return collector.Medians();
}

// The median for `name`; a benchmark that did not run stops the program.
inline double MedianFor(const std::map<std::string, double>& medians, const std::string& name) {
  auto it = medians.find(name);
  Require(it != medians.end(), "no result for " + name);
  return it->second;
}

// Runs `measure` in a forked copy of this process and returns its result. Each side of a
// comparison measured this way starts from the same memory state, so what one side leaves in
// the allocator (freed blocks, raised thresholds) cannot speed up or slow down the other.
inline double InForkedChild(const std::function<double()>& measure) {
  int fds[2];
  Require(::pipe(fds) == 0, "make a pipe");
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  Require(pid >= 0, "fork");
  if (pid == 0) {
    ::close(fds[0]);
    const double value = measure();
    const bool written = ::write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    std::cerr.flush();
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  double value = 0;
  const bool read = ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Require(read && WIFEXITED(status) && WEXITSTATUS(status) == 0, "a measuring child failed");
  return value;
}

// One benchmark on its own with Google Benchmark: seconds per iteration, the median of a few
// repetitions. Meant for a forked child (benchmarks stay registered).
inline double MeasureOne(const Options& options, const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body));
  InitializeGoogleBenchmark(options, 3, false);
  RepetitionCollector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  return MedianFor(collector.Medians(), name);
}

}  // namespace corvanta::bench

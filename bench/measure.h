#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_data.h"
#include "support/memory_folder.h"

// What every benchmark executable shares: its command line, medians, and the lines it prints
// for scripts/run-benchmarks.sh (tab-separated, one record per line):
//   ROW <n> <metric> <ours> <baseline> <ratio> <goal> <PASS|FAIL>
//   GROWTH <series> <size> <ours> <baseline> <ratio>
//   NOTE <n> <text>
namespace corvanta::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[nodiscard]] double Median(std::vector<double> values);

// A folder in memory (/dev/shm) when the machine has one, else $TMPDIR: for a database whose
// flushes to disk would drown what a benchmark measures. Shared with the tests.
using testing::MemoryBackedBase;

// A folder under $TMPDIR (or under `base`) removed (with everything in it) when this goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix, std::string_view base = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Options {
  bool smoke = false;
  DataPaths paths;  // the data sets; a temporary folder of tiny ones when smoke
  Scale scale;
  std::vector<std::string> rest;  // arguments this parser does not know, in order
  std::shared_ptr<TempDir> smokeDir;
};
// --data DIR | --smoke; other arguments are kept in `rest`. Exits with a usage line on error.
[[nodiscard]] Options ParseOptions(int argc, char** argv, std::string_view usage);
// In a smoke run, writes the tiny data sets this benchmark needs; otherwise they are there.
void PrepareSmokeData(const Options& options, const std::vector<DataSet>& sets);

enum class Unit { kSeconds, kMegabytes, kBytes };
enum class Goal {
  kAtMostTimes,         // ours <= limit x baseline
  kAtLeastTimesFaster,  // baseline >= limit x ours
  kAtMostExtraMB,       // ours <= baseline + limit MB
  kAtMostExtraBytes,    // ours <= baseline + limit bytes
};

struct TableRow {
  TableRow(int number, std::string metric, double ours, double baseline, Unit unit, Goal goal, double limit,
           std::string alsoRequired = {}, bool alsoMet = true)
      : number(number),
        metric(std::move(metric)),
        ours(ours),
        baseline(baseline),
        unit(unit),
        goal(goal),
        limit(limit),
        alsoRequired(std::move(alsoRequired)),
        alsoMet(alsoMet) {}

  int number;
  std::string metric;
  double ours;  // seconds, or bytes for kMegabytes and kBytes
  double baseline;
  Unit unit;
  Goal goal;
  double limit;
  // A further condition of the goal that is not a figure (e.g. "1 handshake"), and whether it held.
  std::string alsoRequired;
  bool alsoMet;
};

[[nodiscard]] std::string FormatValue(double value, Unit unit);
[[nodiscard]] bool Passes(const TableRow& row);
void PrintRow(const TableRow& row);
void PrintGrowth(std::string_view series, std::string_view size, double ours, double baseline, Unit unit);
void PrintNote(int row, std::string_view text);
// "1.23x", or "-" without a baseline.
[[nodiscard]] std::string FormatRatio(double ours, double baseline);

// Progress for whoever watches, on stderr.
void Progress(std::string_view text);

// Stops the process with a message when `ok` is false: a benchmark that cannot set itself up
// has nothing to report.
void Require(bool ok, std::string_view what);

}  // namespace corvanta::bench

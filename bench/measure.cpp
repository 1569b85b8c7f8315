/*
 * Turns a benchmark's command line into data paths and a scale, and its measured figures into
 * tab-separated records on stdout, while messages for people go to stderr. ParseOptions comes
 * first, because the Options it returns fix the data folder and scale that PrepareSmokeData then
 * uses. PrintRow draws its text and verdict from FormatValue, FormatRatio, GoalText and Passes.
 * Require is the shared way out when a setup step fails.
 */
#include "measure.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvanta::bench {

// Takes its own copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. No values give 0, which FormatRatio shows as "-"
// when it is the baseline.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

TempDir::TempDir(std::string_view prefix, std::string_view base) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = base.empty() ? std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") : std::string(base);
  std::string pattern = root + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so `pattern` must be writable and holds the real folder
  // name afterwards.
  Require(::mkdtemp(pattern.data()) != nullptr, "make a temporary folder");
  path_ = pattern;
}

// FTW_DEPTH visits contents before their folder, since remove() fails on a folder that is not
// empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
TempDir::~TempDir() {
  ::nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

Options ParseOptions(int argc, char** argv, std::string_view usage) {
  Options o;
  bool haveData = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--smoke") {
      o.smoke = true;
    } else if (arg == "--data" && i + 1 < argc) {
      o.paths.root = argv[++i];
      haveData = true;
    } else {
      // A final --data with no value after it also lands here and leaves haveData false.
      o.rest.emplace_back(arg);
    }
  }
  // Equal flags mean both modes were given or neither; exactly one is required.
  if (o.smoke == haveData) {
    std::fprintf(stderr, "usage: %s (--data DIR | --smoke)%s%.*s\n", argc > 0 ? argv[0] : "bench",
                 usage.empty() ? "" : " ", static_cast<int>(usage.size()), usage.data());
    std::exit(2);
  }
  if (o.smoke) {
    // Copies of Options share this folder, and it is deleted with the last of them, so keep one
    // alive while the data is in use.
    o.smokeDir = std::make_shared<TempDir>("corvanta-bench-smoke");
    o.paths.root = o.smokeDir->path();
    o.scale = SmokeScale();
  } else {
    o.scale = FullScale();
  }
  // The workspace keeps a search index in the user's cache folder: the benchmarks' indexes stay
  // with their data (and go with it), whatever the machine's own cache holds.
  ::setenv("XDG_CACHE_HOME", (o.paths.root + "/cache").c_str(), 1);
  return o;
}

void PrepareSmokeData(const Options& options, const std::vector<DataSet>& sets) {
  if (!options.smoke) return;
  auto made = GenerateData(options.paths, options.scale, sets);
  // The message is built even on success, hence the test before error() is touched.
  Require(made.has_value(), made ? "" : "generate the smoke data: " + made.error().message());
}

std::string FormatValue(double value, Unit unit) {
  char buffer[64];
  if (unit == Unit::kMegabytes) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", value / (1024.0 * 1024.0));
  } else if (unit == Unit::kBytes) {
    std::snprintf(buffer, sizeof buffer, "%.0f B", value);
  } else if (value >= 1) {
    std::snprintf(buffer, sizeof buffer, "%.2f s", value);
  } else if (value >= 1e-3) {
    std::snprintf(buffer, sizeof buffer, "%.2f ms", value * 1e3);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f us", value * 1e6);
  }
  return buffer;
}

// Compares the raw figures, not the rounded text. With kAtLeastTimesFaster and limit 5, ours 2 ms
// against 9 ms fails, as 9 < 10.
bool Passes(const TableRow& row) {
  if (!row.alsoMet) return false;
  switch (row.goal) {
    case Goal::kAtMostTimes:
      return row.ours <= row.limit * row.baseline;
    case Goal::kAtLeastTimesFaster:
      return row.baseline >= row.limit * row.ours;
    case Goal::kAtMostExtraMB:
      return row.ours <= row.baseline + row.limit * 1024 * 1024;
    case Goal::kAtMostExtraBytes:
      return row.ours <= row.baseline + row.limit;
  }
  return false;
}

std::string FormatRatio(double ours, double baseline) {
  char buffer[32];
  if (baseline <= 0) return "-";
  std::snprintf(buffer, sizeof buffer, "%.2fx", ours / baseline);
  return buffer;
}

namespace {

std::string GoalText(const TableRow& row) {
  char buffer[64];
  switch (row.goal) {
    case Goal::kAtMostTimes:
      std::snprintf(buffer, sizeof buffer, "<= %gx", row.limit);
      break;
    case Goal::kAtLeastTimesFaster:
      // The bracket restates the goal as the printed ratio, ours over baseline: limit 5 gives "<=
      // 0.20x".
      std::snprintf(buffer, sizeof buffer, ">= %.0fx faster (<= %.2fx)", row.limit, 1 / row.limit);
      break;
    case Goal::kAtMostExtraMB:
      std::snprintf(buffer, sizeof buffer, "<= baseline + %.0f MB", row.limit);
      break;
    case Goal::kAtMostExtraBytes:
      std::snprintf(buffer, sizeof buffer, "<= baseline + %.0f B", row.limit);
      break;
  }
  if (!row.alsoRequired.empty()) return std::string(buffer) + "; " + row.alsoRequired;
  return buffer;
}

}  // namespace

// The metric and alsoRequired text must hold no tab or newline, which would break the record's
// fields.
void PrintRow(const TableRow& row) {
  std::string ratio = FormatRatio(row.ours, row.baseline);
  if (row.goal == Goal::kAtMostExtraMB) {
    char extra[48];
    std::snprintf(extra, sizeof extra, " (%+.1f MB)", (row.ours - row.baseline) / (1024.0 * 1024.0));
    ratio += extra;
  } else if (row.goal == Goal::kAtMostExtraBytes) {
    char extra[48];
    std::snprintf(extra, sizeof extra, " (%+.0f B)", row.ours - row.baseline);
    ratio += extra;
  }
  std::printf("ROW\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n", row.number, row.metric.c_str(),
              FormatValue(row.ours, row.unit).c_str(), FormatValue(row.baseline, row.unit).c_str(), ratio.c_str(),
              GoalText(row).c_str(), Passes(row) ? "PASS" : "FAIL");
  // Piped output is block-buffered, so each record is flushed at once and survives a later abrupt
  // exit.
  std::fflush(stdout);
}

void PrintGrowth(std::string_view series, std::string_view size, double ours, double baseline, Unit unit) {
  std::printf("GROWTH\t%.*s\t%.*s\t%s\t%s\t%s\n", static_cast<int>(series.size()), series.data(),
              static_cast<int>(size.size()), size.data(), FormatValue(ours, unit).c_str(),
              FormatValue(baseline, unit).c_str(), FormatRatio(ours, baseline).c_str());
  std::fflush(stdout);
}

void PrintNote(int row, std::string_view text) {
  std::printf("NOTE\t%d\t%.*s\n", row, static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

void Progress(std::string_view text) {
  std::fprintf(stderr, "  .. %.*s\n", static_cast<int>(text.size()), text.data());
}

// In a child made by InForkedChild this ends only the child; the parent sees the non-zero status
// and stops through its own Require.
void Require(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "benchmark cannot go on: %.*s\n", static_cast<int>(what.size()), what.data());
  // _Exit runs no destructors and need not flush stdio, so pending records are pushed out first.
  std::fflush(stdout);
  std::_Exit(3);
}

}  // namespace corvanta::bench

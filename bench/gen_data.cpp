// corvanta-bench-gen DIR [--smoke]: writes every data set the benchmarks read into DIR, the
// same bytes on every run (fixed seed).
#include <cstdio>
#include <string_view>

#include "bench_data.h"
#include "measure.h"

int main(int argc, char** argv) {
  using namespace corvanta::bench;
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--smoke")) {
    std::fprintf(stderr, "usage: %s DIR [--smoke]\n", argv[0]);
    return 2;
  }
  const DataPaths paths{argv[1]};
  const Scale scale = argc == 3 ? SmokeScale() : FullScale();
  const auto start = Clock::now();
  auto made = GenerateData(paths, scale, {DataSet::kBig, DataSet::kGrowth, DataSet::kSessions});
  if (!made) {
    std::fprintf(stderr, "corvanta-bench-gen: %s\n", made.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "  .. data sets written to %s in %.1f s\n", argv[1], SecondsSince(start));
  return 0;
}

// corvanta-bench-gen DIR [--smoke]: writes every data set the benchmarks read into DIR, the
// same bytes on every run (fixed seed).
// corvanta-bench-gen --search DIR [--smoke]: writes the search benchmark's two histories into
// DIR/usual and DIR/big (which corvanta-bench-search otherwise writes on its first run).
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>

#include "bench_data.h"
#include "measure.h"

int main(int argc, char** argv) {
  using namespace corvanta::bench;
  if (argc >= 3 && std::string_view(argv[1]) == "--search") {
    const bool smoke = argc == 4 && std::string_view(argv[3]) == "--smoke";
    const SearchScale scale = smoke ? SmokeSearchScale() : FullSearchScale();
    const std::string root = argv[2];
    for (const auto& [name, plan, seed] :
         {std::tuple{"/usual", scale.usual, kSeed + 10}, std::tuple{"/big", scale.big, kSeed + 11}}) {
      auto made = WriteHistoryDB(root + name, plan, seed);
      if (!made) {
        std::fprintf(stderr, "corvanta-bench-gen: %s\n", made.error().message().c_str());
        return 1;
      }
      std::FILE* done = std::fopen((root + name + "/complete-" + std::to_string(plan.messages)).c_str(), "w");
      if (done != nullptr) std::fclose(done);
    }
    return 0;
  }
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

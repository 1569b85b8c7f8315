#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

// Reproducible data for the benchmarks: message texts, conversation databases written in bulk
// with the store's own schema and statements, and a home folder the program starts in.
namespace corvanta::bench {

// SplitMix64: the same numbers on every machine and library, unlike std's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [0, n); n > 0.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  // Uniform in [lo, hi].
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }

 private:
  std::uint64_t state_;
};

inline constexpr std::uint64_t kSeed = 20240305;

// A chat message of 20 bytes to 8 KB: mostly short, some multi-paragraph, some long; about
// one in six in CJK. Valid UTF-8.
[[nodiscard]] std::string MixedText(Random& rng);
// Like MixedText, with what a JSON writer must escape mixed in: quotes, backslashes, line
// breaks, tabs, other control characters, < > &, U+2028/U+2029, CJK and emoji.
[[nodiscard]] std::string TrickyText(Random& rng);
// One paragraph of words and no line break, exactly `bytes` long (ASCII).
[[nodiscard]] std::string LongParagraph(std::size_t bytes, Random& rng);
// A log: lines of 50 to 120 bytes (time, level, component, words), `bytes` long in all.
[[nodiscard]] std::string LogLines(std::size_t bytes, Random& rng);
// A UUID v4 in canonical text form, from `rng`.
[[nodiscard]] std::string BenchUUID(Random& rng);

// One conversation database. Sessions in `featured` get exactly that many messages and are
// the most recently updated, featured[0] newest; each is titled FeaturedTitle(count). The
// other sessions share `otherMessages` between them.
struct DBPlan {
  std::vector<int> featured;
  int otherSessions = 0;
  int otherMessages = 0;
};
[[nodiscard]] std::string FeaturedTitle(int messages);

// Creates "<dataDir>/corvanta.db" (the folder too) through the store, then fills it in one
// transaction with the store's insert statements.
[[nodiscard]] Status WriteConversationDB(const std::string& dataDir, const DBPlan& plan, std::uint64_t seed);

// A history as one user writes it, for search: `messages` messages inserted in the order they
// were written (a few seconds to an hour apart) across `sessions` conversations that are started
// one after another and returned to now and then, so insertion order is time order as in a real
// database. Texts as MixedText.
struct HistoryPlan {
  int sessions = 0;
  int messages = 0;
};
[[nodiscard]] Status WriteHistoryDB(const std::string& dataDir, const HistoryPlan& plan, std::uint64_t seed);

// The search benchmark's two histories: the usual size and the big one.
struct SearchScale {
  HistoryPlan usual;
  HistoryPlan big;
};
[[nodiscard]] SearchScale FullSearchScale();   // 200,000 in 10,000; 1,000,000 in 100,000
[[nodiscard]] SearchScale SmokeSearchScale();  // a few hundred messages

// How big the data sets are: the real ones, or tiny ones for a smoke run.
struct Scale {
  DBPlan big;                     // the large database, opened by the program at start
  DBPlan growth;                  // one session per size of the growth series (10 first)
  DBPlan manySessions;            // sessions only, for the listing
  std::vector<int> openSizes;     // sessions opened and scrolled, from `growth`
  std::vector<int> historySizes;  // histories for the send, from `growth`
  int mainHistory = 0;
  int chatCalls = 0;
  int encodeMessages = 0;
  int repeats = 0;
};
[[nodiscard]] Scale FullScale();
[[nodiscard]] Scale SmokeScale();

// Where the data sets live under one root folder.
struct DataPaths {
  std::string root;
  [[nodiscard]] std::string home() const { return root + "/home"; }
  // The program's data folder in that home: the big database.
  [[nodiscard]] std::string bigData() const { return home() + "/Library/Application Support/Corvanta"; }
  [[nodiscard]] std::string growthData() const { return root + "/growth"; }
  [[nodiscard]] std::string sessionsData() const { return root + "/sessions"; }
};

// A home the program opens straight into the workspace from: config.json, the sealed key
// (for this machine and user) and the big database in its data folder. Sets HOME for the
// time it runs.
[[nodiscard]] Status PrepareHome(const DataPaths& paths);

enum class DataSet { kBig, kGrowth, kSessions };
// Writes the data sets asked for; `kBig` comes with the home around it.
[[nodiscard]] Status GenerateData(const DataPaths& paths, const Scale& scale, const std::vector<DataSet>& sets);

}  // namespace corvanta::bench

// Row 6: ListSessions(50) on a database of 100,000 sessions, against the store's own listing
// statement (ordered by the instant of each update time, in SQL alone) run through the bare
// SQLite C API on its own connection.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "gbench_medians.h"
#include "measure.h"
#include "storage/instant_key.h"
#include "storage/sqlite_store.h"
#include "storage/store_sql.h"

namespace corvanta::bench {
namespace {

constexpr int kLimit = 50;

struct BareSession {
  std::string id, toolType, title, createdAt, updatedAt, metadata;
};

std::string Column(sqlite3_stmt* stmt, int i) {
  const auto* text = sqlite3_column_text(stmt, i);
  return text != nullptr
             ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
             : std::string();
}

// The listing with nothing but the C API: the same statement, prepared once, each row's six
// columns copied out.
std::vector<BareSession> BareList(sqlite3_stmt* stmt) {
  std::vector<BareSession> out;
  out.reserve(kLimit);
  sqlite3_bind_int64(stmt, 1, kLimit);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out.push_back(
        {Column(stmt, 0), Column(stmt, 1), Column(stmt, 2), Column(stmt, 3), Column(stmt, 4), Column(stmt, 5)});
  }
  sqlite3_reset(stmt);
  return out;
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  Options options = ParseOptions(argc, argv, "");
  PrepareSmokeData(options, {DataSet::kSessions});

  auto store = storage::NewSQLiteStore(options.paths.sessionsData());
  Require(store.has_value(), "open the store");
  sqlite3* db = nullptr;
  const std::string path = options.paths.sessionsData() + "/corvanta.db";
  Require(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK,
          "open the database with the C API");
  // The same ordering as the store's: the key function is all the bare connection borrows.
  Require(storage::sql::RegisterInstantKey(db).has_value(), "register the ordering key");
  sqlite3_stmt* stmt = nullptr;
  const std::string_view sql = storage::sql::kStatementText[storage::sql::kListSessions];
  Require(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) == SQLITE_OK,
          "prepare the listing");

  // Both sides must answer the same thing before their speed means anything.
  auto ours = (*store)->ListSessions(kLimit);
  Require(ours.has_value(), "ListSessions");
  const auto bare = BareList(stmt);
  Require(ours->size() == bare.size() && !bare.empty(), "both listings return the same number of sessions");
  for (std::size_t i = 0; i < bare.size(); ++i) {
    Require((*ours)[i].ID == bare[i].id, "both listings return the same sessions in the same order");
  }

  benchmark::RegisterBenchmark("ListSessionsOurs", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto listed = (*store)->ListSessions(kLimit);
      benchmark::DoNotOptimize(listed);
    }
  });
  benchmark::RegisterBenchmark("ListSessionsBareSQLite", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto listed = BareList(stmt);
      benchmark::DoNotOptimize(listed);
    }
  });
  const auto medians = RunRegisteredBenchmarks(options);

  sqlite3_finalize(stmt);
  sqlite3_close(db);
  (void)(*store)->Close();

  PrintRow({6, "ListSessions(50) on " + std::to_string(options.scale.manySessions.otherSessions) + " sessions",
            MedianFor(medians, "ListSessionsOurs"), MedianFor(medians, "ListSessionsBareSQLite"), Unit::kSeconds,
            Goal::kAtMostTimes, 1.2});
  return 0;
}

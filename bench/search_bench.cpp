// Rows 14 to 19: search over every stored conversation, on a history written in time order as a
// user writes it, at the usual size (200,000 messages in 10,000 sessions) and the big one
// (1,000,000 in 100,000). Each row against a baseline measured in the same run:
//   14  a typed query (a common word) -> first page, vs a bare FTS5 query returning the same page
//       in the same order from an index of the same configuration (plus, as notes, other queries
//       and a full scan of the messages);
//   15  a query of two characters (no trigram) -> first page, vs a bare newest-first scan of the
//       messages that stops at the same page;
//   16  the index's size on disk, vs 1.5x the UTF-8 size of the texts it covers;
//   17  building the index from nothing, vs a bare FTS5 insert of the same (folded) texts into an
//       index of the same configuration (throughput >= 0.8x, i.e. time <= 1.25x);
//   18  peak RSS while building, vs the bare insert's + 32 MB;
//   19  a saved message found by a search, vs one second (usual size only);
//   20  find in the open conversation: every match in a conversation of 10,000 messages
//       counted, vs QString::fromUtf8 + indexOf(..., Qt::CaseInsensitive) over the same texts.
// Rows 14 and 15 end when the first page is painted: ours through the real search window (its
// model, delegate and list), the baseline's rows painted by a bare QListView; row 17 also
// gives the UI thread's longest stall while the workspace's engine builds the index, against
// the same workspace with the index up to date.
// The histories are generated once and kept between runs: --search-data DIR, else
// $CORVANTA_SEARCH_BENCH_DATA, else bench-data-search beside the build's bench folder (e.g.
// build/release/bench-data-search).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench_data.h"
#include "common/file_io.h"
#include "measure.h"
#include "search/case_fold.h"
#include "search/database_reader.h"
#include "search/index_file.h"
#include "search/indexer.h"
#include "search/query_text.h"
#include "search/search_engine.h"
#include "search_ui_bench.h"
#include "storage/sqlite_store.h"

namespace corvanta::bench {
namespace {

namespace fs = std::filesystem;
using search::SearchEngine;

constexpr std::size_t kPage = 50;

struct Figures {
  double seconds = 0;
  double peakBytes = 0;
};

// The process's peak RSS so far, in bytes.
double PeakBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kb;
      return kb * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Runs `measure` in a forked child whose peak RSS starts from what it holds at the fork (the
// kernel's high-water mark reset), and returns its time and peak.
Figures InChild(const std::function<double()>& measure) {
  int fds[2];
  Require(::pipe(fds) == 0, "make a pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  Require(pid >= 0, "fork");
  if (pid == 0) {
    ::close(fds[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    Figures f;
    f.seconds = measure();
    f.peakBytes = PeakBytes();
    const bool ok = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  Figures f;
  const bool ok = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Require(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0, "a measuring child failed");
  return f;
}

sqlite3* OpenPlain(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  Require(sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK, "open " + path);
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  Require(rc == SQLITE_OK, sql + ": " + (err != nullptr ? err : ""));
  sqlite3_free(err);
}

std::int64_t Int(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  Require(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK, "prepare " + sql);
  Require(sqlite3_step(s) == SQLITE_ROW, "step " + sql);
  const std::int64_t v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

std::string_view Text(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return {t != nullptr ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}

// The same FTS5 table the index keeps.
constexpr const char* kFtsTable =
    "CREATE VIRTUAL TABLE fts USING fts5(body, content='', detail=none, columnsize=0, "
    "tokenize='trigram case_sensitive 1')";

// ---- Building ----

double BuildOurs(const std::string& db, const std::string& indexPath) {
  search::SearchIndex::Remove(indexPath);
  const auto start = Clock::now();
  auto database = search::OpenDatabaseReadOnly(db);
  Require(database.has_value(), "open the database read-only");
  auto index = search::SearchIndex::Open(indexPath, fs::canonical(db).string());
  Require(index.has_value(), "open the index");
  for (;;) {
    auto batch = search::IndexNextBatch(**database, **index);
    Require(batch.has_value(), batch ? "" : "index a batch: " + batch.error().message());
    if (batch->caughtUp) break;
  }
  return SecondsSince(start);
}

// The bare insert: one scan of the messages, each text folded as the index needs it, into the
// same FTS5 table in one transaction.
double BuildBare(const std::string& db, const std::string& path, const std::string& options) {
  search::SearchIndex::Remove(path);
  const auto start = Clock::now();
  sqlite3* in = OpenPlain(db, SQLITE_OPEN_READONLY);
  sqlite3* out = OpenPlain(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(out, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  Exec(out, "CREATE VIRTUAL TABLE fts USING fts5(body, content=''" + options + ")");
  Exec(out, "BEGIN");
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(in, "SELECT rowid, content FROM messages ORDER BY rowid", -1, &read, nullptr);
  sqlite3_prepare_v2(out, "INSERT INTO fts(rowid, body) VALUES (?1, ?2)", -1, &insert, nullptr);
  std::string folded;
  while (sqlite3_step(read) == SQLITE_ROW) {
    search::FoldCaseInto(Text(read, 1), folded);
    std::replace(folded.begin(), folded.end(), '\0', ' ');
    sqlite3_bind_int64(insert, 1, sqlite3_column_int64(read, 0));
    sqlite3_bind_text(insert, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    Require(sqlite3_step(insert) == SQLITE_DONE, "bare insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(read);
  sqlite3_finalize(insert);
  Exec(out, "COMMIT");
  sqlite3_close_v2(out);
  sqlite3_close_v2(in);
  return SecondsSince(start);
}

std::uint64_t SizeOnDisk(const std::string& path) {
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto n = fs::file_size(path + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

// The bare index gets the instants the baseline query orders by (untimed: not part of the insert).
void AddBareOrdering(const std::string& db, const std::string& barePath) {
  sqlite3* in = OpenPlain(db, SQLITE_OPEN_READONLY);
  sqlite3* out = OpenPlain(barePath, SQLITE_OPEN_READWRITE);
  Exec(out, "CREATE TABLE entries(rowid INTEGER PRIMARY KEY, sec INTEGER, nsec INTEGER); BEGIN");
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(in, "SELECT rowid, timestamp FROM messages", -1, &read, nullptr);
  sqlite3_prepare_v2(out, "INSERT INTO entries VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  while (sqlite3_step(read) == SQLITE_ROW) {
    const search::Instant i = search::InstantOf(storage::ParseDBTime(Text(read, 1)).instant);
    sqlite3_bind_int64(insert, 1, sqlite3_column_int64(read, 0));
    sqlite3_bind_int64(insert, 2, i.seconds);
    sqlite3_bind_int64(insert, 3, i.nanos);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(read);
  sqlite3_finalize(insert);
  Exec(out, "COMMIT");
  sqlite3_close_v2(out);
  sqlite3_close_v2(in);
}

// ---- Querying ----

// What both sides hand the results list: the rows of one page.
struct Row {
  std::string messageID, sessionTitle, role, timestamp, content;
};

// The baseline's rows painted by a bare QListView.
void PaintBare(BareList& list, const std::vector<Row>& rows) {
  std::vector<BareRow> bare;
  bare.reserve(rows.size());
  for (const Row& r : rows) bare.push_back({r.sessionTitle, r.role, r.content});
  list.Paint(bare);
}

class Bare {
 public:
  Bare(const std::string& db, const std::string& barePath) {
    db_ = OpenPlain(db, SQLITE_OPEN_READONLY);
    index_ = OpenPlain(barePath, SQLITE_OPEN_READONLY);
    sqlite3_prepare_v2(index_,
                       "SELECT fts.rowid FROM fts JOIN entries e ON e.rowid = fts.rowid WHERE fts MATCH ?1 "
                       "ORDER BY e.sec DESC, e.nsec DESC, fts.rowid DESC LIMIT ?2",
                       -1, &match_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT id, session_id, role, timestamp, content FROM messages WHERE rowid = ?1", -1,
                       &byRowid_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT rowid, content FROM messages ORDER BY rowid DESC", -1, &scan_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT title FROM sessions WHERE id = ?1", -1, &title_, nullptr);
  }
  ~Bare() {
    for (sqlite3_stmt* s : {match_, byRowid_, scan_, title_}) sqlite3_finalize(s);
    sqlite3_close_v2(index_);
    sqlite3_close_v2(db_);
  }

  // The FTS5 query with the same trigrams, newest first by instant.
  std::vector<Row> Query(const std::string& expression) {
    std::vector<std::int64_t> rowids;
    sqlite3_bind_text(match_, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
    sqlite3_bind_int64(match_, 2, kPage);
    while (sqlite3_step(match_) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(match_, 0));
    sqlite3_reset(match_);
    Exec(db_, "BEGIN");
    std::vector<Row> rows;
    for (std::int64_t r : rowids) rows.push_back(Read(r));
    Exec(db_, "COMMIT");
    return rows;
  }

  // Newest first through the messages, each folded and checked, until a page is found.
  std::vector<Row> Scan(const std::string& folded, std::size_t stopAfter = kPage) {
    std::vector<std::int64_t> rowids;
    std::string text;
    Exec(db_, "BEGIN");
    while (rowids.size() < stopAfter && sqlite3_step(scan_) == SQLITE_ROW) {
      search::FoldCaseInto(Text(scan_, 1), text);
      if (text.find(folded) != std::string::npos) rowids.push_back(sqlite3_column_int64(scan_, 0));
    }
    sqlite3_reset(scan_);
    std::vector<Row> rows;
    for (std::int64_t r : rowids) rows.push_back(Read(r));
    Exec(db_, "COMMIT");
    return rows;
  }

 private:
  Row Read(std::int64_t rowid) {
    Row row;
    sqlite3_bind_int64(byRowid_, 1, rowid);
    if (sqlite3_step(byRowid_) == SQLITE_ROW) {
      row = {std::string(Text(byRowid_, 0)),
             {},
             std::string(Text(byRowid_, 2)),
             std::string(Text(byRowid_, 3)),
             std::string(Text(byRowid_, 4))};
      sqlite3_bind_text(title_, 1, reinterpret_cast<const char*>(sqlite3_column_text(byRowid_, 1)), -1,
                        SQLITE_TRANSIENT);
      if (sqlite3_step(title_) == SQLITE_ROW) row.sessionTitle = Text(title_, 0);
      sqlite3_reset(title_);
    }
    sqlite3_reset(byRowid_);
    return row;
  }

  sqlite3* db_ = nullptr;
  sqlite3* index_ = nullptr;
  sqlite3_stmt* match_ = nullptr;
  sqlite3_stmt* byRowid_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* title_ = nullptr;
};

// A search through the engine, waited for.
std::vector<Row> Ours(SearchEngine& engine, const std::string& text) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<search::SearchPage>> page;
  engine.Search({text, kPage, {}, false}, [&](SearchEngine::Ticket, Result<search::SearchPage> p) {
    std::lock_guard lock(mu);
    page = std::move(p);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return page.has_value(); });
  Require(page->has_value(), "search " + text);
  std::vector<Row> rows;
  for (const auto& h : (*page)->hits) rows.push_back({h.messageID, h.sessionTitle, h.role, {}, h.snippet.text});
  return rows;
}

std::vector<std::string> IDs(const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  for (const Row& r : rows) ids.push_back(r.messageID);
  return ids;
}

// Medians of both sides, run alternately so that a busy moment falls on both. `ours` times
// itself (the window waits for the count untimed).
std::pair<double, double> Alternating(const Options& options, const std::function<double()>& ours,
                                      const std::function<void()>& bare) {
  const int reps = options.smoke ? 1 : 15;
  std::vector<double> a, b;
  (void)ours();
  bare();  // warm both
  for (int i = 0; i < reps; ++i) {
    a.push_back(ours());
    const auto t = Clock::now();
    bare();
    b.push_back(SecondsSince(t));
  }
  return {Median(a), Median(b)};
}

void WaitReady(SearchEngine& engine) {
  std::mutex mu;
  std::condition_variable cv;
  engine.SetProgressListener([&](const search::IndexProgress&) {
    std::lock_guard lock(mu);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] {
    const auto s = engine.Progress().state;
    return s == search::IndexProgress::State::kReady || s == search::IndexProgress::State::kBypassed;
  });
  engine.SetProgressListener({});
}

// ---- The rows for one history ----

void RunHistory(StallMeter& app, const Options& options, const std::string& dir, const std::string& label,
                bool withSaveRow) {
  const std::string db = dir + "/corvanta.db";
  const std::string cache = dir + "/cache";
  const std::string indexPath = search::IndexPathFor(cache, fs::canonical(db).string());
  const std::string barePath = dir + "/bare-index.db";
  std::int64_t textBytes = 0;
  std::int64_t messages = 0;
  {
    sqlite3* d = OpenPlain(db, SQLITE_OPEN_READONLY);
    textBytes = Int(d, "SELECT sum(length(CAST(content AS BLOB))) FROM messages");
    messages = Int(d, "SELECT count(*) FROM messages");
    sqlite3_close_v2(d);
  }
  Progress("search " + label + ": building the index and the bare one");
  Require(MkdirAll(cache).has_value(), "make the cache folder");
  const Figures ours = InChild([&] { return BuildOurs(db, indexPath); });
  const std::string sameOptions = ", detail=none, columnsize=0, tokenize='trigram case_sensitive 1'";
  const Figures bare = InChild([&] { return BuildBare(db, barePath, sameOptions); });
  const double mb = static_cast<double>(textBytes) / (1024.0 * 1024.0);
  PrintRow({17, "Search index built from nothing " + label + " (time; throughput >= 0.8x bare FTS5 insert)",
            ours.seconds, bare.seconds, Unit::kSeconds, Goal::kAtMostTimes, 1.25});
  PrintNote(17, "build throughput " + label + ": ours " + std::to_string(static_cast<int>(mb / ours.seconds)) +
                    " MB/s, bare FTS5 insert " + std::to_string(static_cast<int>(mb / bare.seconds)) + " MB/s of text");
  PrintRow({18, "Peak RSS while building the search index " + label, ours.peakBytes, bare.peakBytes, Unit::kMegabytes,
            Goal::kAtMostExtraMB, 32});
  const double indexBytes = static_cast<double>(SizeOnDisk(indexPath));
  PrintRow({16, "Search index size on disk " + label + " (vs the UTF-8 size of the texts)", indexBytes,
            static_cast<double>(textBytes), Unit::kMegabytes, Goal::kAtMostTimes, 1.5});
  if (!options.smoke) {
    // What the other FTS5 options would cost, on the first 100,000 messages at most.
    const std::string sample = dir + "/sample";
    if (!fs::exists(sample + "/corvanta.db")) {
      Require(MkdirAll(sample).has_value(), "make the sample folder");
      sqlite3* s = OpenPlain(sample + "/corvanta.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      Exec(s, "ATTACH '" + db +
                  "' AS full; CREATE TABLE messages AS SELECT * FROM full.messages WHERE rowid <= "
                  "100000 ORDER BY rowid");
      sqlite3_close_v2(s);
    }
    sqlite3* s = OpenPlain(sample + "/corvanta.db", SQLITE_OPEN_READONLY);
    const double sampleBytes = static_cast<double>(Int(s, "SELECT sum(length(CAST(content AS BLOB))) FROM messages"));
    sqlite3_close_v2(s);
    for (const char* option : {", detail=none, columnsize=0", ", detail=none", ", detail=column, columnsize=0",
                               ", detail=full, columnsize=0"}) {
      const std::string path = sample + "/options.db";
      (void)BuildBare(sample + "/corvanta.db", path, std::string(option) + ", tokenize='trigram case_sensitive 1'");
      char note[200];
      std::snprintf(note, sizeof note, "FTS5 trigram%s: %.2fx the text's size (first %lld messages)", option,
                    static_cast<double>(SizeOnDisk(path)) / sampleBytes,
                    static_cast<long long>(std::min<std::int64_t>(messages, 100000)));
      PrintNote(16, note);
      search::SearchIndex::Remove(path);
    }
  }
  AddBareOrdering(db, barePath);

  if (withSaveRow) {
    // The workspace builds its own index (in a cache folder of its own) while the UI thread
    // paints; the longest event then against the same time with the index up to date.
    Progress("search " + label + ": the UI thread while the workspace builds the index");
    // The longest of some thousand events is a noisy figure: the median of three builds.
    std::vector<double> building, idle;
    for (int i = 0; i < (options.smoke ? 1 : 3); ++i) {
      const StallFigures closed = MeasureBuildStall(app, dir, dir + "/xdg-cache", false, {});
      building.push_back(closed.building);
      idle.push_back(closed.idle);
    }
    PrintRow({17,
              "UI thread's longest stall while the index is built " + label + " (median of " +
                  std::to_string(building.size()) + "; vs the same with it up to date)",
              Median(building), Median(idle), Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    const StallFigures open = MeasureBuildStall(app, dir, dir + "/xdg-cache", true, "message");
    PrintNote(17, "with the search window open on \"message\" (progress shown, searched again as the index grows): " +
                      FormatValue(open.building, Unit::kSeconds) + " while building, " +
                      FormatValue(open.idle, Unit::kSeconds) + " up to date (" + FormatRatio(open.building, open.idle) +
                      ")");
  }

  SearchEngine engine({db, cache, {}});
  WaitReady(engine);
  Bare bareQuery(db, barePath);
  WindowFlow window(engine);
  BareList bareList;

  struct Typed {
    std::string text;
    bool row;
  };
  Progress("search " + label + ": queries");
  // For information: the engine's answer alone against the bare side's, neither painted.
  const auto noteWithoutPainting = [&](int row, const std::string& text, const std::string& bareName, auto bareSide) {
    const auto [engineAlone, bareAlone] = Alternating(
        options,
        [&] {
          const auto start = Clock::now();
          (void)Ours(engine, text);
          return SecondsSince(start);
        },
        bareSide);
    PrintNote(row, "\"" + text + "\" " + label + ", without painting: the engine alone " +
                       FormatValue(engineAlone, Unit::kSeconds) + ", " + bareName + " " +
                       FormatValue(bareAlone, Unit::kSeconds));
  };
  for (const Typed& t : {Typed{"message", true}, Typed{"tomorrow upgrade", false}, Typed{"数据库", false}}) {
    const std::string expression = search::ParseQuery(t.text).MatchExpression();
    const auto ourRows = Ours(engine, t.text);
    const auto bareRows = bareQuery.Query(expression);
    Require(IDs(ourRows) == IDs(bareRows), "both sides find the same page for \"" + t.text + "\"");
    std::vector<std::string> shown;
    (void)window.Type(t.text, &shown);
    Require(shown == IDs(bareRows), "the window shows the same page for \"" + t.text + "\"");
    const auto [o, b] = Alternating(
        options, [&] { return window.Type(t.text); }, [&] { PaintBare(bareList, bareQuery.Query(expression)); });
    if (t.row) {
      noteWithoutPainting(14, t.text, "the bare FTS5 query", [&] { (void)bareQuery.Query(expression); });
      PrintRow({14, "Typed query (\"" + t.text + "\") -> first page of 50 " + label + " (vs bare FTS5, same page)", o,
                b, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    } else {
      PrintNote(14, "\"" + t.text + "\" " + label + ": ours " + FormatValue(o, Unit::kSeconds) + ", bare FTS5 " +
                        FormatValue(b, Unit::kSeconds) + " (" + FormatRatio(o, b) + "), " +
                        std::to_string(ourRows.size()) + " hits");
    }
  }
  {
    // For information: what answering without an index costs.
    const std::string folded = search::FoldCase("message");
    const auto start = Clock::now();
    benchmark::DoNotOptimize(bareQuery.Scan(folded, SIZE_MAX).size());
    PrintNote(14, "full scan of the messages for \"message\" " + label + ": " +
                      FormatValue(SecondsSince(start), Unit::kSeconds));
  }
  for (const Typed& t : {Typed{"th", true}, Typed{"你", false}}) {
    const std::string folded = search::FoldCase(t.text);
    const auto ourRows = Ours(engine, t.text);
    Require(IDs(ourRows) == IDs(bareQuery.Scan(folded)), "both sides find the same page for \"" + t.text + "\"");
    const auto [o, b] = Alternating(
        options, [&] { return window.Type(t.text); }, [&] { PaintBare(bareList, bareQuery.Scan(folded)); });
    if (t.row) {
      noteWithoutPainting(15, t.text, "the bare scan", [&] { (void)bareQuery.Scan(folded); });
      PrintRow({15,
                "Query of two characters (\"" + t.text + "\") -> first page " + label + " (vs bare newest-first scan)",
                o, b, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    } else {
      PrintNote(15, "\"" + t.text + "\" " + label + ": ours " + FormatValue(o, Unit::kSeconds) +
                        ", bare newest-first scan " + FormatValue(b, Unit::kSeconds) + " (" + FormatRatio(o, b) + ")");
    }
  }

  if (withSaveRow) {
    // Saved through the store into a session of its own, which goes again afterwards: the kept
    // history stays as generated.
    Progress("search " + label + ": saved -> found");
    auto store = storage::NewSQLiteStore(dir);
    Require(store.has_value(), "open the store");
    storage::Session session{"bench-search-session", "chat", "Bench", NowLocal(), NowLocal(), {}, storage::Metadata{}};
    Require((*store)->CreateSession(session).has_value(), "create a session");
    std::vector<double> times;
    const int saves = options.smoke ? 2 : 20;
    for (int i = 0; i < saves; ++i) {
      const std::string word = "zqxfreshword" + std::to_string(i);
      const auto start = Clock::now();
      Require(
          (*store)
              ->SaveMessage({"bench-search-" + std::to_string(i), session.ID, "user", "just saved " + word, NowLocal()})
              .has_value(),
          "save a message");
      engine.NoteSaved();
      while (Ours(engine, word).empty()) {
      }
      times.push_back(SecondsSince(start));
    }
    (void)(*store)->Close();
    sqlite3* d = OpenPlain(db, SQLITE_OPEN_READWRITE);
    Exec(d,
         "DELETE FROM messages WHERE session_id = 'bench-search-session'; "
         "DELETE FROM sessions WHERE id = 'bench-search-session'");
    sqlite3_close_v2(d);
    PrintRow({19,
              "Saved message -> found by a search " + label + " (median of " + std::to_string(saves) + ", longest " +
                  FormatValue(*std::max_element(times.begin(), times.end()), Unit::kSeconds) + ")",
              Median(times), 1.0, Unit::kSeconds, Goal::kAtMostTimes, 1.0});
  }
}

std::string DataRoot(const Options& options, const char* argv0) {
  for (std::size_t i = 0; i + 1 < options.rest.size(); ++i) {
    if (options.rest[i] == "--search-data") return options.rest[i + 1];
  }
  if (const char* env = std::getenv("CORVANTA_SEARCH_BENCH_DATA"); env != nullptr && *env != '\0') return env;
  return (fs::absolute(argv0).parent_path().parent_path() / "bench-data-search").string();
}

// The history in `dir`, written when it is missing or was left half-written.
void EnsureHistory(const std::string& dir, const HistoryPlan& plan, std::uint64_t seed) {
  const std::string done = dir + "/complete-" + std::to_string(plan.messages);
  if (fs::exists(done)) return;
  Progress("writing the search history of " + std::to_string(plan.messages) + " messages into " + dir);
  fs::remove_all(dir);
  auto written = WriteHistoryDB(dir, plan, seed);
  Require(written.has_value(), written ? "" : "write the history: " + written.error().message());
  std::ofstream(done) << "written\n";
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options options = ParseOptions(argc, argv, "[--search-data DIR] [--only usual|big]");
  int qtArgc = 1;
  StallMeter app(qtArgc, argv);
  if (StallsInThreadTime()) PrintNote(17, "stalls in row 17 are timed in the UI thread's CPU time");
  const SearchScale scale = options.smoke ? SmokeSearchScale() : FullSearchScale();
  const std::string root = options.smoke ? options.paths.root + "/search" : DataRoot(options, argv[0]);
  // --only usual|big runs one of the two histories (for checking a row quickly).
  std::string only;
  for (std::size_t i = 0; i + 1 < options.rest.size(); ++i) {
    if (options.rest[i] == "--only") only = options.rest[i + 1];
  }
  if (only != "big") {
    EnsureHistory(root + "/usual", scale.usual, kSeed + 10);
    RunHistory(app, options, root + "/usual", "(" + std::to_string(scale.usual.messages) + " messages)", true);
  }
  if (only != "usual") {
    EnsureHistory(root + "/big", scale.big, kSeed + 11);
    RunHistory(
        app, options, root + "/big",
        "(" + std::to_string(scale.big.messages) + " messages in " + std::to_string(scale.big.sessions) + " sessions)",
        false);
  }
  {
    // Row 20: find in a conversation of 10,000 messages, on texts as the benchmark's histories
    // hold them.
    Progress("find in a conversation of 10,000 messages");
    Random rng(kSeed + 20);
    std::vector<std::string> contents;
    const int count = options.smoke ? 200 : 10'000;
    for (int i = 0; i < count; ++i) contents.push_back(MixedText(rng));
    const int repeats = options.smoke ? 1 : 15;
    const FindFigures common = MeasureFindCount(contents, "the", repeats);
    PrintRow({20,
              "Find in a " + std::to_string(count) + "-message conversation: every \"the\" counted (" +
                  std::to_string(common.matches) + "; vs QString::fromUtf8 + indexOf, case-insensitive)",
              common.ours, common.bare, Unit::kSeconds, Goal::kAtMostTimes, 1.5});
    const FindFigures rare = MeasureFindCount(contents, "Tomorrow", repeats);
    PrintNote(20, "\"Tomorrow\" (" + std::to_string(rare.matches) + " matches): ours " +
                      FormatValue(rare.ours, Unit::kSeconds) + ", fromUtf8 + indexOf " +
                      FormatValue(rare.bare, Unit::kSeconds) + " (" + FormatRatio(rare.ours, rare.bare) + ")");
  }
  return 0;
}

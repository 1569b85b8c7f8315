/*
 * Keeps the full-text index in an SQLite file of its own, which can be thrown away and built
 * again. Open checks the folder and file, then sorts what it finds into usable, empty or to be
 * replaced, and makes at most one fresh start. Load reads the bookkeeping into mark_, and Append
 * extends the tables and that bookkeeping in one transaction. mark_ therefore describes the last
 * state known to be committed, and each batch must continue after its last rowid.
 */
#include "search/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/file_io.h"
#include "common/path.h"

namespace corvanta::search {
namespace {

using storage::sql::Exec;
using storage::sql::LastError;

// Bumped whenever what the file holds changes meaning; an index of another format is rebuilt.
constexpr std::int64_t kFormat = 1;

// The fts table is contentless: it stores no message text, and its rows pair with those of entries
// by rowid. The tokenizer is case sensitive because the text arrives already folded, so queries
// must be folded by the same rule. The value column of meta has no type, which lets it hold
// integers and text as they were bound. In entries, max_sec and max_nsec are the latest instant of
// that row and all rows before it.
constexpr const char* kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE entries(rowid INTEGER PRIMARY KEY, sec INTEGER NOT NULL, nsec INTEGER NOT NULL,
                     max_sec INTEGER NOT NULL, max_nsec INTEGER NOT NULL);
CREATE VIRTUAL TABLE fts USING fts5(body, content='', detail=none, columnsize=0,
                                    tokenize='trigram case_sensitive 1');
)";

Status CheckOwnFolder(const std::string& folder) {
  // lstat looks at the link itself, so a link to a folder is refused with ELOOP instead of being
  // judged by its target.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("stat " + folder, errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error::FromErrno("open " + folder, ELOOP));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::FromErrno("open " + folder, ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected(Error("open " + folder + ": owned by another user"));
  return {};
}

// Makes sure a regular file of the user's own, mode 0600 when new, is at `path`: a symbolic link
// there is removed first (never followed).
Status PrepareFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(Error::FromErrno("remove " + path, errno));
  }
  // O_EXCL makes creation and the existence test one step. EEXIST is no failure here: the file
  // already there goes on to the ownership check below, with its mode left as it is.
  const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (created >= 0) {
    ::close(created);
  } else if (errno != EEXIST) {
    return std::unexpected(Error::FromErrno("create " + path, errno));
  }
  // O_NONBLOCK keeps this from hanging when the path is a FIFO without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::FromErrno("open " + path, errno));
  Status own = CheckOwnRegularFile(fd, path);
  ::close(fd);
  return own;
}

// There is no SQLITE_OPEN_CREATE, so PrepareFile must have run first. A file of zero bytes opens
// as a database without tables, which is how a new index starts.
Result<storage::sql::Connection> OpenFile(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  storage::sql::Connection db(raw);
  if (!db) return std::unexpected(Error(sqlite3_errstr(rc), ErrorDomain::kSQLite, rc));
  if (rc != SQLITE_OK) return std::unexpected(LastError(db.get()));
  return db;
}

std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ULL;
  // Taken as unsigned char so that bytes above 0x7F are not sign-extended into the upper bits of
  // the hash. The result names the index file, so another hash would no longer find the existing
  // ones.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Why an opened file cannot serve as this database's index, or nothing when it can.
enum class Verdict { kUsable, kEmpty, kReplace };

}  // namespace

std::string DefaultCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // The XDG rules ignore a relative path.
  if (xdg != nullptr && xdg[0] == '/') return JoinPath({xdg, "Corvanta"});
  const char* home = std::getenv("HOME");
  return JoinPath({home != nullptr ? home : "", ".cache", "Corvanta"});
}

std::string IndexPathFor(std::string_view cacheFolder, std::string_view databasePath) {
  // The name takes 7 + 16 + 3 = 26 characters and a terminator. Two database paths with the same
  // hash would share a file; Open notices by the path stored in meta and rebuilds.
  char name[40];
  std::snprintf(name, sizeof name, "search-%016llx.db", static_cast<unsigned long long>(Fnv1a(databasePath)));
  return JoinPath({cacheFolder, name});
}

void SearchIndex::Remove(const std::string& indexPath) {
  // The side files must go too, or SQLite could apply an old journal to the new file. Failures are
  // ignored, as some of these names usually do not exist.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::unlink((indexPath + suffix).c_str());
}

Result<std::unique_ptr<SearchIndex>> SearchIndex::Open(const std::string& indexPath, const std::string& databasePath) {
  const std::string folder = DirName(indexPath);
  if (auto st = MkdirAll(folder, 0700); !st) return std::unexpected(st.error());
  if (auto st = CheckOwnFolder(folder); !st) return std::unexpected(st.error());

  // At most two tries: the file as found, then a new one in its place.
  for (int attempt = 0;; ++attempt) {
    if (auto st = PrepareFile(indexPath); !st) {
      // Something that is no regular file of ours is left alone; the index is then bypassed.
      return std::unexpected(st.error());
    }
    std::unique_ptr<SearchIndex> index(new SearchIndex());
    index->path_ = indexPath;
    // Replacement is the starting assumption, so a failure at any step below needs only to set
    // why.
    Verdict verdict = Verdict::kReplace;
    Error why("not an index");
    if (auto db = OpenFile(indexPath)) {
      index->db_ = std::move(*db);
      struct stat st {};
      if (::stat(indexPath.c_str(), &st) == 0) {
        // Remembered for StillInPlace, which compares them with whatever is at the path later.
        index->device_ = st.st_dev;
        index->inode_ = st.st_ino;
      }
      sqlite3* db3 = index->db();
      // Reading the schema is the first touch of the file: garbage fails here.
      Result<int> tables = [&]() -> Result<int> {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db3, "SELECT count(*) FROM sqlite_schema", -1, &s, nullptr) != SQLITE_OK) {
          return std::unexpected(LastError(db3));
        }
        const int rc = sqlite3_step(s);
        const int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW) return std::unexpected(LastError(db3));
        return n;
      }();
      if (!tables) {
        why = tables.error();
      } else if (*tables == 0) {
        // Load is skipped for an empty file, as there is no meta table to read yet; mark_ keeps
        // its initial value.
        verdict = Verdict::kEmpty;
      } else if (auto loaded = index->Load(); !loaded) {
        why = loaded.error();
      } else {
        // Only an index of this very database, in this format, is used.
        sqlite3_stmt* s = nullptr;
        std::string path;
        std::int64_t format = 0;
        if (sqlite3_prepare_v2(db3, "SELECT key, value FROM meta WHERE key IN ('database', 'format')", -1, &s,
                               nullptr) == SQLITE_OK) {
          while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            const std::string_view key = keyText != nullptr ? keyText : "";
            if (key == "format") format = sqlite3_column_int64(s, 1);
            if (key == "database" && sqlite3_column_type(s, 1) == SQLITE_TEXT) {
              path = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            }
          }
        }
        sqlite3_finalize(s);
        if (format == kFormat && path == databasePath) {
          verdict = Verdict::kUsable;
        } else {
          why = Error("the index of another database or format");
        }
      }
    } else {
      why = db.error();
    }

    if (verdict != Verdict::kReplace) {
      sqlite3* db3 = index->db();
      // Must come before BEGIN, since SQLite does not switch to WAL inside a transaction.
      Status ready = Exec(db3, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
      if (ready && verdict == Verdict::kEmpty) {
        // Schema and identity are committed together. If the program stops in between, the file
        // still has no tables and counts as empty next time, rather than as a half-made index.
        ready = Exec(db3, "BEGIN");
        if (ready) ready = Exec(db3, kSchema);
        if (ready) {
          sqlite3_stmt* s = nullptr;
          if (sqlite3_prepare_v2(db3, "INSERT INTO meta(key, value) VALUES ('format', ?1), ('database', ?2)", -1, &s,
                                 nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, kFormat);
            sqlite3_bind_text(s, 2, databasePath.data(), static_cast<int>(databasePath.size()), SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) ready = std::unexpected(LastError(db3));
          } else {
            ready = std::unexpected(LastError(db3));
          }
          sqlite3_finalize(s);
        }
        if (ready) ready = Exec(db3, "COMMIT");
        // Some SQLite errors end the transaction by themselves; autocommit is 0 only while one is
        // still open and needs rolling back.
        if (!ready && sqlite3_get_autocommit(db3) == 0) (void)Exec(db3, "ROLLBACK");
      }
      if (ready) return index;
      why = ready.error();
    }
    // Closes the connection before its files are deleted. After a damaged file, attempt 0 ends in
    // Remove, attempt 1 creates an empty file and fills it, and a second failure is returned to
    // the caller.
    index.reset();
    if (attempt == 1) return std::unexpected(Error::Wrap("search index " + indexPath, why));
    Remove(indexPath);
  }
}

SearchIndex::~SearchIndex() {
  // The destructor body runs before any member is destroyed, so the statements are let go while
  // db_ is still open.
  candidates.Reset();
  everything.Reset();
  insertText_.Reset();
  insertEntry_.Reset();
  setMeta_.Reset();
}

Status SearchIndex::Load() {
  sqlite3* db3 = db();
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db3, "SELECT key, value FROM meta", -1, &s, nullptr) != SQLITE_OK) {
    return std::unexpected(LastError(db3));
  }
  // Filled apart from mark_, which is replaced only after every check has passed.
  IndexMark m;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const std::string_view key = keyText != nullptr ? keyText : "";
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (key == "last_rowid") m.lastRowid = sqlite3_column_int64(s, 1);
    if (key == "count") m.count = sqlite3_column_int64(s, 1);
    if (key == "first_id" && text != nullptr) m.firstID = text;
    if (key == "last_id" && text != nullptr) m.lastID = text;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return std::unexpected(LastError(db3));
  // The last entry carries the running maximum, and must be the row meta names: they are written
  // in one transaction, so anything else is a damaged file.
  if (sqlite3_prepare_v2(db3, "SELECT rowid FROM fts LIMIT 0", -1, &s, nullptr) != SQLITE_OK) {
    return std::unexpected(LastError(db3));
  }
  // Never stepped: preparing it is enough to show that the fts table exists and can be opened.
  sqlite3_finalize(s);
  if (sqlite3_prepare_v2(db3, "SELECT rowid, max_sec, max_nsec FROM entries ORDER BY rowid DESC LIMIT 1", -1, &s,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(LastError(db3));
  }
  rc = sqlite3_step(s);
  // Stays 0 when entries is empty, which passes the check below only if the last rowid and the
  // count are 0 as well.
  std::int64_t last = 0;
  if (rc == SQLITE_ROW) {
    last = sqlite3_column_int64(s, 0);
    m.runningMax = {sqlite3_column_int64(s, 1), static_cast<std::int32_t>(sqlite3_column_int(s, 2))};
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(LastError(db3));
  if (last != m.lastRowid || (m.count == 0) != (m.lastRowid == 0) || m.count < 0) {
    return std::unexpected(Error("the index's bookkeeping does not add up"));
  }
  mark_ = std::move(m);
  return {};
}

// All rows go in or none do. Work happens on a copy of mark_, so a failed batch leaves both the
// file and the bookkeeping as they were.
Status SearchIndex::Append(const std::vector<IndexRow>& rows) {
  if (rows.empty()) return {};
  sqlite3* db3 = db();
  IndexMark next = mark_;
  const auto run = [&]() -> Status {
    // Takes the write lock at once, so a competing writer shows up here and not halfway through
    // the batch.
    if (auto st = Exec(db3, "BEGIN IMMEDIATE"); !st) return st;
    for (const IndexRow& row : rows) {
      // Rowids must rise strictly, also from one batch to the next. With 7 as the last rowid, rows
      // 8 and 8 fail at the second, and the first is rolled back with it.
      if (row.rowid <= next.lastRowid) return std::unexpected(Error("index rows out of order"));
      // Updated before the entry is bound, because the row's own instant counts. Instants 10, 30,
      // 20 store the maxima 10, 30, 30. The first row sets the maximum whatever its instant, so
      // the initial value never takes part.
      if (next.count == 0 || row.instant > next.runningMax) next.runningMax = row.instant;
      {
        auto q = insertText_.Use(db3);
        if (!q) return std::unexpected(q.error());
        if (auto st = q->BindInt64(1, row.rowid); !st) return st;
        if (auto st = q->BindText(2, row.folded); !st) return st;
        if (auto st = q->Run(); !st) return st;
      }
      {
        auto q = insertEntry_.Use(db3);
        if (!q) return std::unexpected(q.error());
        if (auto st = q->BindInt64(1, row.rowid); !st) return st;
        if (auto st = q->BindInt64(2, row.instant.seconds); !st) return st;
        if (auto st = q->BindInt64(3, row.instant.nanos); !st) return st;
        if (auto st = q->BindInt64(4, next.runningMax.seconds); !st) return st;
        if (auto st = q->BindInt64(5, next.runningMax.nanos); !st) return st;
        if (auto st = q->Run(); !st) return st;
      }
      // Has to precede the increment: a count of 0 is what marks the very first row of the index.
      if (next.count == 0) next.firstID = row.id;
      next.lastRowid = row.rowid;
      next.lastID = row.id;
      ++next.count;
    }
    const auto set = [&](std::string_view key, auto value) -> Status {
      auto q = setMeta_.Use(db3);
      if (!q) return std::unexpected(q.error());
      if (auto st = q->BindText(1, key); !st) return st;
      // Chosen by the exact type: only std::int64_t is bound as an integer, and everything else
      // must be acceptable as text.
      if constexpr (std::is_same_v<decltype(value), std::int64_t>) {
        if (auto st = q->BindInt64(2, value); !st) return st;
      } else {
        if (auto st = q->BindText(2, value); !st) return st;
      }
      return q->Run();
    };
    if (auto st = set("last_rowid", next.lastRowid); !st) return st;
    if (auto st = set("count", next.count); !st) return st;
    if (auto st = set("first_id", std::string_view(next.firstID)); !st) return st;
    if (auto st = set("last_id", std::string_view(next.lastID)); !st) return st;
    return Exec(db3, "COMMIT");
  };
  Status done = run();
  if (!done) {
    Error error = done.error();
    if (sqlite3_get_autocommit(db3) == 0) (void)Exec(db3, "ROLLBACK");
    return std::unexpected(std::move(error));
  }
  // Reached only after COMMIT succeeded, so memory never runs ahead of the file.
  mark_ = std::move(next);
  return {};
}

// An open connection keeps using its file even after it was deleted or replaced. Comparing device
// and inode reveals that; a failing stat counts as no longer in place.
bool SearchIndex::StillInPlace() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace corvanta::search

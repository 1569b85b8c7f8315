#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "search/order.h"
#include "search/sqlite_util.h"
#include "storage/sqlite_handle.h"

// The search index: a file of its own in the user's cache folder, derived entirely from
// corvanta.db (which search never writes) and safe to delete at any time. It holds
//  - fts: a contentless FTS5 table over the folded message texts, trigram tokenizer on text that
//    is already folded (so FTS5's own folding never comes in), detail=none and columnsize=0
//    (search asks only "which rows hold all these trigrams", never positions or sizes);
//  - entries: per indexed message (by its rowid in corvanta.db) its instant and the running
//    maximum of the instants of all rows up to it, which lets a newest-first walk down the rowids
//    stop as soon as nothing below can be newer;
//  - meta: which database it was built from (its path, and the message IDs at the first and at the
//    last indexed rowid, which tell a replaced, rewritten or vacuumed database apart) and how far
//    it has got.
// Messages are only ever inserted, so the index follows the database by rowid. Each batch goes
// in with its meta update in one transaction (WAL, synchronous NORMAL): a crash may lose the last
// batch, never leave rows and meta disagreeing.
namespace corvanta::search {

// "$XDG_CACHE_HOME/Corvanta" (when that is an absolute path), else "$HOME/.cache/Corvanta".
[[nodiscard]] std::string DefaultCacheFolder();

// The index file for a database, in `cacheFolder`: one per database path, named by a hash of it
// (the path itself is checked from the file's meta, so two paths with one hash cannot mix).
[[nodiscard]] std::string IndexPathFor(std::string_view cacheFolder, std::string_view databasePath);

// One message as it goes into the index.
struct IndexRow {
  std::int64_t rowid = 0;
  std::string id;
  Instant instant;
  std::string folded;  // FoldCase of its content
};

// How far the index has got.
struct IndexMark {
  std::int64_t lastRowid = 0;  // 0 before the first row
  std::int64_t count = 0;      // rows indexed
  std::string firstID;         // message ID at the first indexed rowid
  std::string lastID;          // and at the last
  Instant runningMax;          // the newest instant of all rows indexed (meaningless at count 0)
};

class SearchIndex {
 public:
  // Opens the index at `indexPath` for `databasePath`, or makes it anew. The folder is made
  // (0700) when missing and must be a folder of the user's own, not a symbolic link; the file is
  // made 0600 and must then be a regular file of the user's own. A symbolic link in the file's
  // place, a file that is no SQLite database, the index of another database or of another
  // format, or one whose bookkeeping does not add up is removed and started again, empty. Fails
  // only when no index can be kept there at all (a read-only or foreign folder, a full disk).
  [[nodiscard]] static Result<std::unique_ptr<SearchIndex>> Open(const std::string& indexPath,
                                                                 const std::string& databasePath);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  [[nodiscard]] sqlite3* db() const { return db_.get(); }
  [[nodiscard]] const IndexMark& mark() const { return mark_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Adds rows that follow the last indexed one, in rowid order, in one transaction.
  [[nodiscard]] Status Append(const std::vector<IndexRow>& rows);

  // False once the file at the path is no longer the one opened (deleted or replaced meanwhile).
  [[nodiscard]] bool StillInPlace() const;

  // Removes an index file and its WAL and shared-memory files (a missing one is no error).
  static void Remove(const std::string& indexPath);

  // Statements the queries use on this connection.
  Statement candidates{
      "SELECT fts.rowid, e.sec, e.nsec, e.max_sec, e.max_nsec FROM fts JOIN entries e ON e.rowid = fts.rowid "
      "WHERE fts MATCH ?1 AND fts.rowid <= ?2 ORDER BY fts.rowid DESC"};
  Statement everything{"SELECT rowid, sec, nsec, max_sec, max_nsec FROM entries WHERE rowid <= ?1 ORDER BY rowid DESC"};

 private:
  SearchIndex() = default;
  [[nodiscard]] Status Load();

  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  storage::sql::Connection db_;
  IndexMark mark_;
  Statement insertText_{"INSERT INTO fts(rowid, body) VALUES (?1, ?2)"};
  Statement insertEntry_{"INSERT INTO entries(rowid, sec, nsec, max_sec, max_nsec) VALUES (?1, ?2, ?3, ?4, ?5)"};
  Statement setMeta_{"INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)"};
};

}  // namespace corvanta::search

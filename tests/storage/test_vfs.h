#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace corvanta::storage::testing {

// A VFS over SQLite's own that is the process's default while it lives, so the connections
// opened meanwhile (the store's among them) go through it; they must be closed before it goes.
// It passes every call on, and on the way counts the syncs of each file and the sleeps of busy
// waits, and can fail one write, as a disk that is full for a moment does, or every write or
// sync until told to stop, as a failing disk does.
class TestVFS {
 public:
  // With `instantSleeps`, a busy wait's sleeps are counted but return at once: a connection
  // still tries again as often as its busy timeout allows, each time against the real lock.
  explicit TestVFS(bool instantSleeps = false);
  ~TestVFS();
  TestVFS(const TestVFS&) = delete;
  TestVFS& operator=(const TestVFS&) = delete;

  // Counts writes (to every file) from 0 again; the one numbered `n` fails with SQLITE_FULL
  // (none when `n` is negative).
  void FailWrite(long n);
  [[nodiscard]] long writes() const { return writes_; }
  // Until called again with SQLITE_OK: every write fails with `code` (SQLITE_IOERR_WRITE, say).
  void FailEveryWrite(int code) { everyWrite_ = code; }
  // Until called again with SQLITE_OK: every sync of a file whose name ends with `suffix`
  // fails with `code` after the data reached the file, as when a disk loses a flush.
  void FailEverySync(std::string suffix, int code);
  [[nodiscard]] bool failedWrite() const { return failed_; }

  // Syncs so far of the files whose name ends with `suffix` ("-wal", "-journal", ".db").
  [[nodiscard]] int Syncs(std::string_view suffix) const;
  // Microseconds of sleep asked for by busy waits so far, and how many threads asked.
  [[nodiscard]] std::int64_t sleptMicros() const { return sleptMicros_; }
  [[nodiscard]] std::size_t sleepingThreads() const;

  // What this layer keeps of an open file.
  struct File;

 private:
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags);
  static int Sleep(sqlite3_vfs* vfs, int microseconds);
  static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
  static int Sync(sqlite3_file* file, int flags);
  static const sqlite3_io_methods kMethods;

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
  bool instantSleeps_;
  std::atomic<long> failAt_{-1};
  std::atomic<long> writes_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> everyWrite_{0};
  std::atomic<int> everySync_{0};
  std::string syncSuffix_;  // guarded by mutex_
  std::atomic<std::int64_t> sleptMicros_{0};
  mutable std::mutex mutex_;
  std::multiset<std::string> synced_;  // file names, once per sync
  std::set<std::thread::id> sleepers_;
};

}  // namespace corvanta::storage::testing

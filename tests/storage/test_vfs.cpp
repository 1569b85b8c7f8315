/*
 * Puts a layer between SQLite and its default VFS. Open places a File in front of the base VFS's
 * own file and gives SQLite kMethods to call; the free functions there only forward to the real
 * file, while Write and Sync go through the owner pointer to the TestVFS to count and to fail on
 * demand. Tests read and set this state while other threads are inside SQLite, so it is kept in
 * atomics or under mutex_.
 */
#include "test_vfs.h"

namespace corvanta::storage::testing {

// SQLite hands xOpen szOsFile bytes: this layer's part first, the base VFS's file after it.
struct TestVFS::File {
  // Has to stay the first member: SQLite knows the file only by a sqlite3_file pointer to this
  // address, and Of casts that pointer back.
  sqlite3_file base;
  TestVFS* owner;
  const char* name;  // SQLite keeps it valid until the file is closed
  // Points just behind this struct in the same block, which belongs to SQLite, so it is never
  // freed here.
  sqlite3_file* real;
};

namespace {

TestVFS::File* Of(sqlite3_file* f) { return reinterpret_cast<TestVFS::File*>(f); }

}  // namespace

TestVFS::TestVFS(bool instantSleeps) : base_(sqlite3_vfs_find(nullptr)), instantSleeps_(instantSleeps) {
  // The copy keeps the base's functions for whatever is not replaced below. As pAppData is
  // replaced, Open and Sleep must pass base_, not vfs_, when they call on.
  vfs_ = *base_;
  vfs_.zName = "corvanta-test-vfs";
  // Room for both parts: with a File of 32 bytes and a base file of, say, 120, SQLite allocates
  // 152 for each open file.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xSleep = Sleep;
  sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
}

TestVFS::~TestVFS() {
  sqlite3_vfs_unregister(&vfs_);
  // The base is still registered; registering it again is how SQLite makes it the default once
  // more.
  sqlite3_vfs_register(base_, /*makeDflt=*/1);
}

void TestVFS::FailWrite(long n) {
  failAt_ = n;
  writes_ = 0;
  failed_ = false;
}

void TestVFS::FailEverySync(std::string suffix, int code) {
  // Held over both assignments, so that Sync never pairs a new suffix with an old code.
  std::lock_guard lock(mutex_);
  syncSuffix_ = std::move(suffix);
  everySync_ = code;
}

int TestVFS::Syncs(std::string_view suffix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const std::string& name : synced_) n += name.ends_with(suffix) ? 1 : 0;
  return n;
}

std::size_t TestVFS::sleepingThreads() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

namespace {

// The base's methods expect the base's own file, so each forwarder takes both the method table and
// the argument from real.
const sqlite3_io_methods* Real(sqlite3_file* f) { return Of(f)->real->pMethods; }
sqlite3_file* R(sqlite3_file* f) { return Of(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->xClose(R(f)); }
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return Real(f)->xRead(R(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->xTruncate(R(f), size); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->xFileSize(R(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->xLock(R(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->xUnlock(R(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->xCheckReservedLock(R(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->xFileControl(R(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->xSectorSize(R(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->xDeviceCharacteristics(R(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->xShmMap(R(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->xShmLock(R(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->xShmBarrier(R(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->xShmUnmap(R(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->xFetch(R(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) { return Real(f)->xUnfetch(R(f), offset, page); }

}  // namespace

// Version 3, as the unix VFS's files are.
const sqlite3_io_methods TestVFS::kMethods = {3,
                                              Close,
                                              Read,
                                              Write,
                                              Truncate,
                                              Sync,
                                              FileSize,
                                              Lock,
                                              Unlock,
                                              CheckReservedLock,
                                              FileControl,
                                              SectorSize,
                                              DeviceCharacteristics,
                                              ShmMap,
                                              ShmLock,
                                              ShmBarrier,
                                              ShmUnmap,
                                              Fetch,
                                              Unfetch};

int TestVFS::Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* self = static_cast<TestVFS*>(vfs->pAppData);
  File* f = Of(file);
  f->owner = self;
  // SQLite passes no name for temporary files. The empty string lets Sync build strings from the
  // name without a null check.
  f->name = name != nullptr ? name : "";
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = self->base_->xOpen(self->base_, name, f->real, flags, outFlags);
  // SQLite calls xClose after a failed open too if pMethods is set. Following the base's choice
  // closes what it wants closed and never forwards through a null table.
  f->base.pMethods = f->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}

int TestVFS::Sleep(sqlite3_vfs* vfs, int microseconds) {
  auto* self = static_cast<TestVFS*>(vfs->pAppData);
  self->sleptMicros_ += microseconds;
  {
    // The thread is recorded before it sleeps, so a test polling sleepingThreads() sees the wait
    // while it is still going on.
    std::lock_guard lock(self->mutex_);
    self->sleepers_.insert(std::this_thread::get_id());
  }
  if (!self->instantSleeps_) return self->base_->xSleep(self->base_, microseconds);
  std::this_thread::yield();
  return microseconds;
}

int TestVFS::Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  TestVFS* self = Of(file)->owner;
  // Numbers start at 0: after FailWrite(2) two writes pass and the third fails. The count then
  // moves past 2, so later writes go through again. Nothing of the failed write reaches the file.
  if (self->writes_++ == self->failAt_) {
    self->failed_ = true;
    return SQLITE_FULL;
  }
  // Leaves failed_ alone: failedWrite() tells only of the single numbered failure.
  if (const int code = self->everyWrite_; code != SQLITE_OK) return code;
  return Real(file)->xWrite(R(file), data, amount, offset);
}

int TestVFS::Sync(sqlite3_file* file, int flags) {
  TestVFS* self = Of(file)->owner;
  int failWith = SQLITE_OK;
  {
    std::lock_guard lock(self->mutex_);
    self->synced_.insert(Of(file)->name);
    if (self->everySync_ != SQLITE_OK && std::string_view(Of(file)->name).ends_with(self->syncSuffix_)) {
      failWith = self->everySync_;
    }
  }
  // Runs outside the lock, so a slow disk does not hold up other threads' counting. A real error
  // wins over the requested one.
  const int rc = Real(file)->xSync(R(file), flags);
  return rc != SQLITE_OK ? rc : failWith;
}

}  // namespace corvanta::storage::testing

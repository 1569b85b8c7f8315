#include "storage/write_coalescing_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace corvanta::storage::sql {
namespace {

constexpr const char* kName = "corvanta-coalescing";

// SQLite allocates szOsFile bytes for each open file and hands them to xOpen uninitialised:
// the layer's state comes first, the default VFS's file right after it.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // The run not yet written: `size` bytes for offset `offset` of the file, in a buffer of
  // kCoalescedRunBytes made on the first write.
  char* data;
  std::size_t size;
  sqlite3_int64 offset;
};

sqlite3_vfs* Below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
File* AsFile(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* RealMethods(File* f) { return f->real->pMethods; }

// Writes the pending run. Whatever the outcome, nothing is pending afterwards: a failed write
// is reported once, as the default VFS reports a failed write once.
int Flush(File* f) {
  if (f->size == 0) return SQLITE_OK;
  const int rc = RealMethods(f)->xWrite(f->real, f->data, static_cast<int>(f->size), f->offset);
  f->size = 0;
  return rc;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  File* f = AsFile(file);
  const auto n = static_cast<std::size_t>(amount);
  const bool continues = f->size > 0 && offset == f->offset + static_cast<sqlite3_int64>(f->size);
  if (!continues || f->size + n > kCoalescedRunBytes) {
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  }
  if (f->data == nullptr) f->data = static_cast<char*>(std::malloc(kCoalescedRunBytes));
  // Too long to buffer, or no memory to buffer it: written as the default VFS would.
  if (n > kCoalescedRunBytes || f->data == nullptr) return RealMethods(f)->xWrite(f->real, buffer, amount, offset);
  if (f->size == 0) f->offset = offset;
  std::memcpy(f->data + f->size, buffer, n);
  f->size += n;
  return SQLITE_OK;
}

int Close(sqlite3_file* file) {
  File* f = AsFile(file);
  const int flushed = Flush(f);
  const int rc = RealMethods(f)->xClose(f->real);
  std::free(std::exchange(f->data, nullptr));
  return flushed != SQLITE_OK ? flushed : rc;
}

// Any use of the file but a write: the pending run first, so that the call sees (and a sync
// covers) every write made before it; a failed write is that call's error.
template <auto Method, class... Args>
int FlushThen(sqlite3_file* file, Args... args) {
  File* f = AsFile(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return (RealMethods(f)->*Method)(f->real, args...);
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return FlushThen<&sqlite3_io_methods::xRead>(file, buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return FlushThen<&sqlite3_io_methods::xTruncate>(file, size);
}
int Sync(sqlite3_file* file, int flags) { return FlushThen<&sqlite3_io_methods::xSync>(file, flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return FlushThen<&sqlite3_io_methods::xFileSize>(file, size);
}
int Lock(sqlite3_file* file, int level) { return FlushThen<&sqlite3_io_methods::xLock>(file, level); }

// The lock is given up even when the pending run cannot be written: a lock kept would stall
// every other connection. The write's error is still returned.
int Unlock(sqlite3_file* file, int level) {
  File* f = AsFile(file);
  const int flushed = Flush(f);
  const int rc = RealMethods(f)->xUnlock(f->real, level);
  return flushed != SQLITE_OK ? flushed : rc;
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
  File* f = AsFile(file);
  return RealMethods(f)->xCheckReservedLock(f->real, reserved);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  return FlushThen<&sqlite3_io_methods::xFileControl>(file, op, arg);
}

int SectorSize(sqlite3_file* file) {
  File* f = AsFile(file);
  return RealMethods(f)->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  File* f = AsFile(file);
  return RealMethods(f)->xDeviceCharacteristics(f->real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  return FlushThen<&sqlite3_io_methods::xShmMap>(file, region, size, extend, mapped);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return FlushThen<&sqlite3_io_methods::xShmLock>(file, offset, n, flags);
}

// Nothing is written here: a barrier cannot report an error, and the writes it orders with
// the shared memory are the write-ahead log's, which are not buffered.
void ShmBarrier(sqlite3_file* file) {
  File* f = AsFile(file);
  RealMethods(f)->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  File* f = AsFile(file);
  const int flushed = Flush(f);
  const int rc = RealMethods(f)->xShmUnmap(f->real, deleteFlag);
  return flushed != SQLITE_OK ? flushed : rc;
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
  File* f = AsFile(file);
  *pointer = nullptr;
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return RealMethods(f)->xFetch(f->real, offset, amount, pointer);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  File* f = AsFile(file);
  return RealMethods(f)->xUnfetch(f->real, offset, pointer);
}

// One table per version of the methods, so the layer offers no more than the file below it.
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
  return {version,  &Close,       &Read,       &Write,      &Truncate,   &Sync,       &FileSize,
          &Lock,    &Unlock,      &CheckReservedLock,       &FileControl, &SectorSize, &DeviceCharacteristics,
          &ShmMap,  &ShmLock,     &ShmBarrier, &ShmUnmap,   &Fetch,      &Unfetch};
}
constexpr sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* below = Below(vfs);
  // Anything but the main database file is the default VFS's alone.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return below->xOpen(below, name, file, flags, outFlags);
  File* f = AsFile(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->data = nullptr;
  f->size = 0;
  f->offset = 0;
  const int rc = below->xOpen(below, name, f->real, flags, outFlags);
  const sqlite3_io_methods* real = f->real->pMethods;
  if (real == nullptr) return rc;
  const int version = std::clamp(real->iVersion, 1, 3);
  f->base.pMethods = &kMethods[version - 1];
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) { return Below(vfs)->xDelete(Below(vfs), name, syncDir); }
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return Below(vfs)->xAccess(Below(vfs), name, flags, result);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Below(vfs)->xFullPathname(Below(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Below(vfs)->xDlOpen(Below(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Below(vfs)->xDlError(Below(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Below(vfs)->xDlSym(Below(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Below(vfs)->xDlClose(Below(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) { return Below(vfs)->xRandomness(Below(vfs), size, out); }
int Sleep(sqlite3_vfs* vfs, int micros) { return Below(vfs)->xSleep(Below(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* now) { return Below(vfs)->xCurrentTime(Below(vfs), now); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) { return Below(vfs)->xGetLastError(Below(vfs), size, out); }
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return Below(vfs)->xCurrentTimeInt64(Below(vfs), now);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Below(vfs)->xSetSystemCall(Below(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Below(vfs)->xGetSystemCall(Below(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Below(vfs)->xNextSystemCall(Below(vfs), name);
}

const char* Register() {
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
  if (below == nullptr) return nullptr;
  // Lives as long as the process: SQLite keeps a pointer to it.
  static sqlite3_vfs vfs{};
  vfs.iVersion = std::min(below->iVersion, 3);
  vfs.szOsFile = static_cast<int>(sizeof(File)) + below->szOsFile;
  vfs.mxPathname = below->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = below;
  vfs.xOpen = &Open;
  vfs.xDelete = &Delete;
  vfs.xAccess = &Access;
  vfs.xFullPathname = &FullPathname;
  vfs.xDlOpen = below->xDlOpen != nullptr ? &DlOpen : nullptr;
  vfs.xDlError = below->xDlError != nullptr ? &DlError : nullptr;
  vfs.xDlSym = below->xDlSym != nullptr ? &DlSym : nullptr;
  vfs.xDlClose = below->xDlClose != nullptr ? &DlClose : nullptr;
  vfs.xRandomness = &Randomness;
  vfs.xSleep = &Sleep;
  vfs.xCurrentTime = &CurrentTime;
  vfs.xGetLastError = &GetLastError;
  if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = &CurrentTimeInt64;
  if (vfs.iVersion >= 3) {
    vfs.xSetSystemCall = below->xSetSystemCall != nullptr ? &SetSystemCall : nullptr;
    vfs.xGetSystemCall = below->xGetSystemCall != nullptr ? &GetSystemCall : nullptr;
    vfs.xNextSystemCall = below->xNextSystemCall != nullptr ? &NextSystemCall : nullptr;
  }
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return kName;
}

}  // namespace

const char* WriteCoalescingVFS() {
  static const char* const name = Register();
  return name;
}

}  // namespace corvanta::storage::sql

#pragma once

#include <cstddef>

// A thin layer over the system's default SQLite VFS that writes runs of adjacent pages of the
// database file with one system call per 64 KiB instead of one per page.
//
// A commit writes its pages in page order, and a long message fills a run of new overflow
// pages at the end of the file: a message of a megabyte is some 256 page writes, each a system
// call, and on a machine where system calls are dear those alone cost milliseconds on the
// thread that saves. This layer keeps a write that continues the one before in a buffer and
// hands the run to the file when it is full or the file is used any other way: a read,
// a sync, a lock or unlock, a size query or truncation, a file control, shared memory, close.
// So nothing ever sees the file without the writes made so far, a sync still covers every
// write that came before it (a commit is on disk exactly when it was before), and the first
// error of a delayed write is returned by that next call, as a sync reports an error of a
// write the system had buffered. Only the main database file goes through the buffer; the
// journal and the write-ahead log are the default VFS's own.
namespace corvanta::storage::sql {

// The longest run written at once: a longer run is written in parts of this size. (The
// default VFS writes at most 128 KiB less a byte per system call.)
inline constexpr std::size_t kCoalescedRunBytes = 64u << 10;

// The VFS's name for sqlite3_open_v2, registering it (not as the default) on first use. Null
// when SQLite has no default VFS to build on or cannot register this one.
[[nodiscard]] const char* WriteCoalescingVFS();

}  // namespace corvanta::storage::sql

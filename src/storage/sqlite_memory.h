#pragma once

#include <cstddef>

// SQLite's memory, reused for large blocks.
//
// Saving a long message builds its whole record in one block the size of the message, and
// SQLite frees that block when the statement is reset. The C library maps a block that large
// afresh each time and unmaps it on free, so every save of a message of a megabyte touches
// some 256 new pages, and on a machine where page faults are dear those cost milliseconds on
// the thread that saves. This keeps a few freed large blocks for SQLite's next allocation of
// a size they can hold; everything else is SQLite's own allocator, unchanged.
namespace corvanta::storage::sql {

// Blocks of at least this size are kept when freed...
inline constexpr std::size_t kKeptBlockMinBytes = 128u << 10;
// ...up to this size each (a larger one goes back to the system at once)...
inline constexpr std::size_t kKeptBlockMaxBytes = 4u << 20;
// ...and this many of them.
inline constexpr std::size_t kKeptBlocks = 2;

// Installs the reuse around SQLite's allocator. Only takes effect before SQLite is first
// initialised in the process; returns whether it did (SQLite then runs as it would without).
bool KeepLargeSQLiteBlocks();

}  // namespace corvanta::storage::sql

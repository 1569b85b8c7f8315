/*
 * Puts wrappers around SQLite's allocator that hold on to a few large freed blocks. Free parks a
 * block in an empty slot and Malloc hands it out again; other requests pass to the methods saved
 * in `below`, which must therefore be filled before the wrappers are installed. keptMutex guards
 * the slots.
 */
#include "storage/sqlite_memory.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <utility>

namespace corvanta::storage::sql {
namespace {

sqlite3_mem_methods below{};
std::mutex keptMutex;
std::array<void*, kKeptBlocks> kept{};

std::size_t SizeOf(void* block) { return static_cast<std::size_t>(below.xSize(block)); }

void* Malloc(int bytes) {
  const auto wanted = static_cast<std::size_t>(bytes);
  if (wanted >= kKeptBlockMinBytes && wanted <= kKeptBlockMaxBytes) {
    std::lock_guard lock(keptMutex);
    // A block that holds it without wasting more than half of itself.
    for (void*& block : kept) {
      if (block == nullptr) continue;
      const std::size_t size = SizeOf(block);
      // For 300 KiB, a 600 KiB block qualifies and a 700 KiB one does not, as half of it exceeds
      // the request. Emptying the slot leaves the block with one owner.
      if (size >= wanted && size / 2 <= wanted) return std::exchange(block, nullptr);
    }
  }
  return below.xMalloc(bytes);
}

void Free(void* block) {
  if (block != nullptr) {
    const std::size_t size = SizeOf(block);
    if (size >= kKeptBlockMinBytes && size <= kKeptBlockMaxBytes) {
      std::lock_guard lock(keptMutex);
      for (void*& slot : kept) {
        if (slot == nullptr) {
          slot = block;
          return;
        }
      }
    }
  }
  below.xFree(block);
}

void* Realloc(void* block, int bytes) { return below.xRealloc(block, bytes); }
int Size(void* block) { return below.xSize(block); }
int Roundup(int bytes) { return below.xRoundup(bytes); }
int Init(void*) { return below.xInit(below.pAppData); }

void Shutdown(void*) {
  {
    // Parked blocks must go back before the allocator they came from shuts down.
    std::lock_guard lock(keptMutex);
    for (void*& block : kept) below.xFree(std::exchange(block, nullptr));
  }
  below.xShutdown(below.pAppData);
}

}  // namespace

bool KeepLargeSQLiteBlocks() {
  sqlite3_mem_methods current{};
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &current) != SQLITE_OK) return false;
  // On a second call `below` would receive the wrappers themselves, and Malloc would call itself
  // without end.
  if (current.xMalloc == &Malloc) return true;
  below = current;
  static const sqlite3_mem_methods reuse{&Malloc, &Free, &Realloc, &Size, &Roundup, &Init, &Shutdown, nullptr};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &reuse) != SQLITE_OK) return false;
  return true;
}

}  // namespace corvanta::storage::sql

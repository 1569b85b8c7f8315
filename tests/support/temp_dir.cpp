/*
 * Makes a uniquely named folder with mkdtemp and, on destruction, gives the owner access
 * throughout the tree so that it can be deleted.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/memory_folder.h"

namespace corvanta::testing {

TempDir::TempDir(const std::string& base) {
  std::string templ = base + "/corvanta-test-XXXXXX";
  // mkdtemp replaces the trailing Xs in place, so the real name is read back from the same buffer.
  if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp in " << base << " failed";
  path_ = templ;
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Folders a test made read-only must become writable again to be emptied.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows symlinks, so links are skipped lest a folder outside the tree be
    // changed. Access is added before the increment descends.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::DefaultBase() { return std::filesystem::temp_directory_path().string(); }

std::string TempDir::MemoryBase() { return MemoryBackedBase(); }

}  // namespace corvanta::testing

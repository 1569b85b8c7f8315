#include "support/temp_home.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace corvanta::testing {
namespace {

bool Save(const char* name, std::string& out) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  out = v;
  return true;
}

void Restore(const char* name, bool had, const std::string& value) {
  if (had) {
    ::setenv(name, value.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TempHome::TempHome() {
  hadHome_ = Save("HOME", oldHome_);
  hadUser_ = Save("USER", oldUser_);
  hadUsername_ = Save("USERNAME", oldUsername_);
  std::string templ = (std::filesystem::temp_directory_path() / "corvanta-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = templ;
  ::setenv("HOME", path_.c_str(), 1);
  ::setenv("USER", "tester", 1);
  ::unsetenv("USERNAME");
}

TempHome::~TempHome() {
  std::error_code ec;
  // Folders a test made read-only must become writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  Restore("HOME", hadHome_, oldHome_);
  Restore("USER", hadUser_, oldUser_);
  Restore("USERNAME", hadUsername_, oldUsername_);
}

std::string TempHome::dataDir() const { return path_ + "/Library/Application Support/Corvanta"; }

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileOrFail(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << "cannot create " << path;
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

}  // namespace corvanta::testing

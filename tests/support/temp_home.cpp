/*
 * Derives the data folder from the temporary home and reads and writes whole files as raw bytes.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace corvanta::testing {

std::string TempHome::dataDir() const { return path() + "/Library/Application Support/Corvanta"; }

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
  // Compared after the close because a failing ASSERT returns at once and would leak the
  // descriptor; a short write fails here too.
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

}  // namespace corvanta::testing

/*
 * Builds the timestamped line in memory, then hands its bytes straight to the descriptor, with no
 * stdio buffer to flush.
 */
#include "app/log.h"

#include <unistd.h>

#include <cerrno>

#include "common/local_time.h"

namespace corvanta::app {

std::string FormatLogLine(std::string_view message) {
  std::string line = FormatLogTimestamp(NowLocal());
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void LogLine(std::string_view message) {
  const std::string line = FormatLogLine(message);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing stderr
    // A write may take only part: if 10 of 30 bytes go, the next pass sends 20.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace corvanta::app

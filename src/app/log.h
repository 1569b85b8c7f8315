#pragma once

#include <string>
#include <string_view>

namespace corvanta::app {

// "YYYY/MM/DD HH:MM:SS message\n" in local time.
[[nodiscard]] std::string FormatLogLine(std::string_view message);

// Writes one log line to standard error in a single write, so lines never interleave and a
// line is complete before a fatal exit.
void LogLine(std::string_view message);

}  // namespace corvanta::app

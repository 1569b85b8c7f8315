#pragma once

#include <chrono>

namespace corvanta::testing {

// How long a test waits for something that should happen (a reply, a window, a held request)
// before it counts as hung. A bound against hangs only, never a speed check: a healthy run,
// sanitizers and a loaded machine included, takes a small part of it, and only a failing test
// waits it out.
inline constexpr std::chrono::milliseconds kHangLimit{60'000};

}  // namespace corvanta::testing

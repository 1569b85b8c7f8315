#pragma once

#include "app/run_application.h"

namespace corvanta::app {

// What main() does: hardens the process, runs the program, and ends the process at once with
// its status. Drivers of the built program (tests, benchmarks) call it with their hooks, so they
// start exactly as the program does.
[[noreturn]] void ProgramMain(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace corvanta::app

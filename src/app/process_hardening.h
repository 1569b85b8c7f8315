#pragma once

namespace corvanta::app {

// Keeps the process's memory, which holds the API key and for a moment the password, out of
// reach: no core file is ever written, and the process is not dumpable (no ptrace attach by
// other processes of the same user, /proc/<pid>/mem closed to them). Call first thing in main,
// before any secret exists.
void HardenProcess();

}  // namespace corvanta::app

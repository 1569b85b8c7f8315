#include "app/program_main.h"

#include <cstdio>
#include <cstdlib>

#include "app/process_hardening.h"

namespace corvanta::app {

void ProgramMain(int argc, char** argv, const RunHooks& hooks) {
  HardenProcess();
  const int status = RunApplication(argc > 0 ? argv[0] : nullptr, hooks);
  std::fflush(stderr);
  // At once: sign-in and reply workers may still run, and no static destructor may race them.
  std::quick_exit(status);
}

}  // namespace corvanta::app

#include "app/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace corvanta::app {

void HardenProcess() {
  // Lowering a limit to zero and clearing the dumpable flag cannot fail for the process itself;
  // should either ever fail, the program still runs, as it did before it asked.
  const rlimit noCore{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &noCore);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace corvanta::app

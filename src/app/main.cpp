#include <cstdio>
#include <cstdlib>

#include "app/run_application.h"

int main(int argc, char** argv) {
  const int status = corvanta::app::RunApplication(argc > 0 ? argv[0] : nullptr);
  std::fflush(stderr);
  // At once: sign-in and reply workers may still run, and no static destructor may race them.
  std::quick_exit(status);
}

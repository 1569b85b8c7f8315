// corvanta-devservice: runs the local stand-in for the chat service until SIGINT or SIGTERM.
// What it prints on stdout is meant for scripts: one "name value" pair per line, "listening"
// last, once requests are being served.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "command_line.h"
#include "dev_service.h"

using corvanta::devservice::CommandLine;
using corvanta::devservice::DevService;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto parsed = corvanta::devservice::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::fprintf(stderr, "corvanta-devservice: %s\n%s", parsed.error().message().c_str(),
                 corvanta::devservice::UsageText().c_str());
    return 2;
  }
  CommandLine cl = std::move(*parsed);
  if (cl.help) {
    std::fputs(corvanta::devservice::UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.options.stateDir.empty()) {
    auto dir = corvanta::devservice::DefaultStateDir();
    if (!dir) {
      std::fprintf(stderr, "corvanta-devservice: %s\n", dir.error().message().c_str());
      return 2;
    }
    cl.options.stateDir = *dir;
  }

  // Blocked before any thread exists, so every thread inherits the mask and only the wait
  // below ever sees these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string email = cl.options.email;
  auto service = DevService::Start(std::move(cl.options));
  if (!service) {
    std::fprintf(stderr, "corvanta-devservice: %s\n", service.error().message().c_str());
    return 1;
  }
  if (!(*service)->caFile().empty()) std::printf("ca-file %s\n", (*service)->caFile().c_str());
  std::printf("demo-email %s\n", email.c_str());
  if (cl.passwordGiven) {
    std::printf("demo-password (as given with --password)\n");
  } else {
    std::printf("demo-password %s\n", std::string(corvanta::devservice::kDefaultPassword).c_str());
  }
  std::printf("listening %s\n", (*service)->baseURL().c_str());

  const timespec tick{0, 500 * 1000 * 1000};
  for (;;) {
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
    if (!(*service)->running()) {
      std::fprintf(stderr, "corvanta-devservice: the server stopped unexpectedly\n");
      return 1;
    }
  }
  (*service)->Stop();
  std::printf("stopped\n");
  return 0;
}

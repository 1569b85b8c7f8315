// corvanta-gui-fuzzer: the real program, started as it starts (RunApplication) against the
// local stand-in service in a home folder of its own, driven by a seeded stream of random user
// input on an X display. Fails on a crash or sanitizer report (the process dies), a hang of
// the event loop, a Qt warning of a thread error, or a non-zero exit once the window is closed.
//
//   corvanta-gui-fuzzer [--seed N] [--seconds S] [--events N] [--log FILE] [--hang-seconds S]
//                       [--work DIR] [--keep-home]
//   corvanta-gui-fuzzer --replay LOG [--log FILE] ...
//
// Every run writes its seed and its events, one per line, to the log (by default
// guifuzz-<seed>.log in the current folder) before doing each; --replay does a log's events
// again in the same start state. scripts/run-gui-fuzzer.sh runs it under Xvfb.
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/run_application.h"
#include "chat/conversation_menu.h"
#include "clipboard_owner.h"
#include "confined_save_dialog.h"
#include "dev_service.h"
#include "event_generator.h"
#include "event_injector.h"
#include "fuzz_driver.h"
#include "fuzz_home.h"
#include "hang_watchdog.h"
#include "screen_reader.h"
#include "start_state.h"
#include "window_tracker.h"

namespace corvanta::guifuzz {
namespace {

struct CommandLine {
  std::uint64_t seed = 0;
  bool seedGiven = false;
  int seconds = 30;
  long events = -1;
  std::string log;
  std::string replay;
  int hangSeconds = 10;
  std::string work;
  bool keepHome = false;
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr,
               "corvanta-gui-fuzzer: %s\n"
               "usage: corvanta-gui-fuzzer [--seed N] [--seconds S] [--events N] [--log FILE] [--hang-seconds S]\n"
               "                           [--work DIR] [--keep-home] [--replay LOG]\n",
               problem);
  std::exit(2);
}

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    const auto number = [&]() -> long long {
      const std::string v = value();
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0) Usage(("not a whole number: " + v).c_str());
      return n;
    };
    if (arg == "--seed") {
      cl.seed = static_cast<std::uint64_t>(number());
      cl.seedGiven = true;
    } else if (arg == "--seconds") {
      cl.seconds = static_cast<int>(number());
    } else if (arg == "--events") {
      cl.events = static_cast<long>(number());
    } else if (arg == "--log") {
      cl.log = value();
    } else if (arg == "--replay") {
      cl.replay = value();
    } else if (arg == "--hang-seconds") {
      cl.hangSeconds = static_cast<int>(number());
    } else if (arg == "--work") {
      cl.work = value();
    } else if (arg == "--keep-home") {
      cl.keepHome = true;
    } else {
      Usage(("unknown argument " + arg).c_str());
    }
  }
  return cl;
}

// A log's seed and events.
struct Replay {
  std::uint64_t seed = 0;
  std::vector<Event> events;
};

Replay ReadReplay(const std::string& path) {
  std::ifstream in(path);
  if (!in) Usage(("cannot read " + path).c_str());
  Replay replay;
  bool seedSeen = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.starts_with("# seed ")) {
      replay.seed = std::strtoull(line.c_str() + 7, nullptr, 10);
      seedSeen = true;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    Result<Event> event =
        ParseEvent(space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1));
    if (!event) {
      std::fprintf(stderr, "corvanta-gui-fuzzer: %s:%d: %s\n", path.c_str(), number, event.error().message().c_str());
      std::exit(2);
    }
    replay.events.push_back(std::move(*event));
  }
  if (!seedSeen) Usage(("no \"# seed\" line in " + path).c_str());
  return replay;
}

// Qt's own complaints go to the log as well; those that name a thread are errors of the
// program (a widget or timer touched from a worker) and fail the run.
std::FILE* g_log = nullptr;
std::atomic<bool> g_threadError = false;
QtMessageHandler g_previousHandler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toUtf8();
  if (g_log != nullptr) std::fprintf(g_log, "# qt: %s\n", text.constData());
  if (type != QtDebugMsg && type != QtInfoMsg &&
      (message.contains(QStringLiteral("another thread")) || message.contains(QStringLiteral("different thread")))) {
    g_threadError = true;
  }
  if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}

std::string SelfPath(const char* argv0) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return argv0;
  return std::string(buffer, static_cast<std::size_t>(n));
}

int Run(int argc, char** argv) {
  CommandLine cl = Parse(argc, argv);
  std::optional<Replay> replay;
  if (!cl.replay.empty()) {
    replay = ReadReplay(cl.replay);
    cl.seed = replay->seed;
  } else if (!cl.seedGiven) {
    cl.seed = std::random_device{}() % 1'000'000;
  }
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    std::fprintf(stderr,
                 "corvanta-gui-fuzzer: no X display (DISPLAY); run it through scripts/run-gui-fuzzer.sh or "
                 "tests/support/with_xvfb.sh\n");
    return 2;
  }
  // The clipboard and the selection are real only on X11.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  const std::string logPath =
      !cl.log.empty() ? cl.log : "guifuzz-" + std::string(replay ? "replay-" : "") + std::to_string(cl.seed) + ".log";
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  if (log == nullptr) Usage(("cannot write " + logPath).c_str());
  g_log = log;
  const std::string self = SelfPath(argv[0]);

  const char* tmp = std::getenv("TMPDIR");
  Result<FuzzHome> home = FuzzHome::Create(!cl.work.empty() ? cl.work : tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  if (!home) {
    std::fprintf(stderr, "corvanta-gui-fuzzer: %s\n", home.error().message().c_str());
    return 2;
  }

  const StartState start = ChooseStartState(cl.seed);
  devservice::ServiceOptions options;
  options.stateDir = home->path() + "/service";
  options.replyDelay = std::chrono::milliseconds(start.replyDelayMs);
  const Account account{options.email, options.password};
  auto service = devservice::DevService::Start(options);
  if (!service) {
    std::fprintf(stderr, "corvanta-gui-fuzzer: the stand-in service did not start: %s\n",
                 service.error().message().c_str());
    return 2;
  }
  ::setenv("SSL_CERT_FILE", (*service)->caFile().c_str(), 1);
  // Later starts take the same port, and the state folder keeps the CA and the issued keys.
  options.port = (*service)->port();
  std::unique_ptr<devservice::DevService> running = std::move(*service);
  const auto setServiceUp = [&running, &options, log](bool up) {
    if (!up) {
      if (running != nullptr) running->Stop();
      running.reset();
      return true;
    }
    if (running != nullptr) return true;
    auto restarted = devservice::DevService::Start(options);
    if (!restarted) {
      std::fprintf(log, "# the service did not come back: %s\n", restarted.error().message().c_str());
      return false;
    }
    running = std::move(*restarted);
    return true;
  };
  if (Status prepared = PrepareHome(start, cl.seed, running->baseURL(), account); !prepared) {
    std::fprintf(stderr, "corvanta-gui-fuzzer: %s\n", prepared.error().message().c_str());
    return 2;
  }

  std::fprintf(log, "# Corvanta Chat GUI fuzzer\n# seed %llu\n# start: %s\n# home: %s\n",
               static_cast<unsigned long long>(cl.seed), DescribeStartState(start).c_str(), home->path().c_str());
  std::fprintf(log, "# replay: %s --replay %s\n", self.c_str(), logPath.c_str());
  if (replay) std::fprintf(log, "# replaying %s\n", cl.replay.c_str());
  std::fflush(log);
  std::printf("guifuzz: seed %llu, %s; log %s\n", static_cast<unsigned long long>(cl.seed),
              DescribeStartState(start).c_str(), logPath.c_str());
  std::fflush(stdout);

  // Another program on the display that copies; without it, copies are made in this process.
  std::unique_ptr<ClipboardOwner> clipboardOwner = ClipboardOwner::Start(self);
  if (clipboardOwner == nullptr) std::fprintf(log, "# no other program for the clipboard: copies are our own\n");

  chat::SetSaveDialog(ConfinedSaveDialog(home->path()));
  g_previousHandler = qInstallMessageHandler(OnQtMessage);

  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<HangWatchdog> watchdog;
  std::unique_ptr<EventGenerator> generator;
  std::unique_ptr<EventInjector> injector;
  FuzzDriver* driver = nullptr;
  app::RunHooks hooks;
  hooks.windowShown = [&](app::MainWindow& window) {
    KeepFileDialogsReadOnly();
    if (start.screenReader && !StartScreenReader(&window)) std::fprintf(log, "# no accessibility on this platform\n");
    watchdog = std::make_unique<HangWatchdog>(std::chrono::seconds(cl.hangSeconds));
    auto* windows = new WindowTracker(&window);
    generator = std::make_unique<EventGenerator>(cl.seed, *windows, account);
    injector = std::make_unique<EventInjector>(*windows, clipboardOwner.get(), setServiceUp);
    FuzzDriver::Options driving;
    driving.budget = std::chrono::seconds(cl.seconds);
    driving.maxEvents = cl.events;
    if (replay) {
      driving.replay = std::move(replay->events);
      driving.replaying = true;
    }
    driver = new FuzzDriver(*windows, std::move(driving), generator.get(), *injector, *watchdog, log);
    driver->Start();
  };
  const int status = app::RunApplication(argv[0], hooks);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::string verdict = "ok";
  if (status != 0) verdict = "the program exited with status " + std::to_string(status);
  if (driver == nullptr) verdict = "the main window never showed";
  if (driver != nullptr && !driver->failure().empty()) verdict = driver->failure();
  if (g_threadError) verdict = "Qt reported a thread error (see the \"# qt:\" lines of the log)";
  const long events = driver != nullptr ? driver->events() : 0;
  std::fprintf(log, "# %ld events in %.1f s, exit status %d: %s\n", events, seconds, status, verdict.c_str());
  std::fflush(log);
  std::printf("guifuzz: seed %llu: %ld events in %.1f s: %s\n", static_cast<unsigned long long>(cl.seed), events,
              seconds, verdict.c_str());
  std::fflush(stdout);
  std::fflush(stderr);

  const bool ok = verdict == "ok";
  watchdog.reset();
  clipboardOwner.reset();
  if (ok && !cl.keepHome) home->Remove();
  if (!ok)
    std::fprintf(stderr, "corvanta-gui-fuzzer: FAILED: %s (home kept in %s)\n", verdict.c_str(), home->path().c_str());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace corvanta::guifuzz

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--clipboard-owner") == 0) {
    // Ends as the fuzzer does, without a leak check of Qt's start-up in a helper that is not
    // under test.
    std::_Exit(corvanta::guifuzz::RunClipboardOwner(argc, argv));
  }
  const int status = corvanta::guifuzz::Run(argc, argv);
  std::fflush(nullptr);
  // As the program ends: at once, workers (and the stand-in's threads) abandoned.
  std::quick_exit(status);
}

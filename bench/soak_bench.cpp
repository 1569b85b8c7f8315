// Row 13, the soak: the real workspace (ChatUI in a 1200 x 800 window over a real store, kept
// in memory) against the stand-in service (tools/devservice, in a process of its own so that its
// memory is not counted as ours), used as a user does in a week: 10,000 round trips (send, reply
// in) in sessions of 50, the New Session button pressed after every 50.
// Reported: resident memory after 1,000, 5,000 and 10,000 round trips; threads and open
// descriptors before the first send, after the first round trip (libcurl loaded, one kept-alive
// connection in the pool) and at the end, once the last reply is in and its worker has ended
// (Qt's idle pool threads are ended before counting, and the search index has caught up with
// the saves). Then one session of 5,000 round trips: the heap each further message keeps once
// its replies are in (between 1,000 and 5,000 round trips, so that the bounded caches of any
// conversation on screen drop out), beside its text; and, for information, how resident memory
// grows when everything goes into one session and what a session of 50 keeps per message,
// caches included.
//   corvanta-bench-soak (--data DIR | --smoke) --service PATH
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/auth_client.h"
#include "chat/chat_ui.h"
#include "gui_probe.h"
#include "measure.h"
#include "search/search_engine.h"
#include "storage/sqlite_store.h"

extern char** environ;

namespace corvanta::bench {
namespace {

struct ProcessFigures {
  double peakBytes = 0;
  double residentBytes = 0;
  double heapBytes = 0;  // allocated through malloc and not freed, all arenas
  int threads = 0;
  int descriptors = 0;
};

ProcessFigures ReadProcessFigures() {
  // Qt's own pool threads (the raster engine converts and scales large images on them) idle
  // out after 30 s; they are not ours to count, so they are ended first.
  (void)QThreadPool::globalInstance()->waitForDone(1000);
  ProcessFigures f;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:" || key == "VmRSS:" || key == "Threads:") {
      double value = 0;
      status >> value;
      if (key == "VmHWM:") f.peakBytes = value * 1024;
      if (key == "VmRSS:") f.residentBytes = value * 1024;
      if (key == "Threads:") f.threads = static_cast<int>(value);
    }
    status.ignore(1 << 20, '\n');
  }
  if (DIR* fds = ::opendir("/proc/self/fd"); fds != nullptr) {
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++f.descriptors;
    }
    ::closedir(fds);
    --f.descriptors;  // the one opendir used
  }
  const struct mallinfo2 heap = ::mallinfo2();
  f.heapBytes = static_cast<double>(heap.uordblks + heap.hblkhd);
  return f;
}

// The stand-in service over plain HTTP on a free port, in a child process.
class StandIn {
 public:
  StandIn(const std::string& program, const std::string& stateDir) {
    int out[2];
    Require(::pipe(out) == 0, "make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {program, "--http", "--port", "0", "--state-dir", stateDir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Require(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0,
            "start the stand-in service " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind("demo-email ", 0) == 0) email_ = text.substr(11);
      if (text.rfind("demo-password ", 0) == 0) password_ = text.substr(14);
      if (text.rfind("listening ", 0) == 0) {
        baseURL_ = text.substr(10);
        break;
      }
    }
    std::fclose(lines);  // the service writes nothing more that we need
    Require(!baseURL_.empty(), "the stand-in service did not start");
  }
  ~StandIn() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
  [[nodiscard]] const std::string& email() const { return email_; }
  [[nodiscard]] const std::string& password() const { return password_; }

 private:
  pid_t pid_ = 0;
  std::string baseURL_, email_, password_;
};

// A user's message: a sentence or a few, 20 to 160 bytes.
std::string ShortText(Random& rng) {
  std::string text = MixedText(rng);
  std::size_t cut = static_cast<std::size_t>(rng.Between(20, 160));
  if (text.size() > cut) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string Megabytes(double bytes) { return FormatValue(bytes, Unit::kMegabytes); }

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options options = ParseOptions(argc, argv, "--service PATH");
  std::string service;
  for (std::size_t i = 0; i + 1 < options.rest.size(); i += 2) {
    if (options.rest[i] == "--service") service = options.rest[i + 1];
  }
  Require(!service.empty(), "--service is required");
  constexpr int kSessionLength = 50;
  const int total = options.smoke ? 2 * kSessionLength : 10000;
  const std::vector<int> checkpoints = {total / 10, total / 2, total};
  const int oneSession = options.smoke ? 20 : 5000;
  const std::vector<int> oneSessionCheckpoints = {oneSession / 5, oneSession};

  TempDir state("corvanta-bench-soak-service");
  StandIn standIn(service, state.path());
  int qtArgc = 1;
  StallMeter app(qtArgc, argv);

  // Sign in the way the program does, for a key the service knows.
  std::string key;
  {
    auto client = api::NewAuthClient(standIn.baseURL());
    auto issued = client->LoginAndGetAPIKey(standIn.email(), standIn.password());
    Require(issued.has_value(), issued ? "" : "sign in to the stand-in: " + issued.error().message());
    key = *issued;
  }

  // Kept in memory: tens of thousands of flushes to disk would take the run's time and measure
  // the disk.
  TempDir data("corvanta-bench-soak", MemoryBackedBase());
  auto store = storage::NewSQLiteStore(data.path());
  Require(store.has_value(), "open a store");
  config::Config config;
  config.APIBaseURL = standIn.baseURL();
  config.APIKey = key;
  config.DataDir = data.path();
  auto window = std::make_unique<QMainWindow>();
  auto ui = chat::NewChatUI(config, **store, "1.0.1");
  window->setCentralWidget(ui->BuildUI(window.get()));
  window->resize(1200, 800);
  window->show();
  Settle();
  auto* newSession = window->findChild<QPushButton*>(QStringLiteral("newSessionButton"));
  Require(newSession != nullptr, "find the New Session button");

  Random rng(kSeed + 13);
  double texts = 0;  // bytes of message text in the open conversation
  const auto roundTrip = [&](int n) {
    const std::size_t expected = ui->messages.size() + 2;
    ui->inputEntry->setPlainText(QString::fromStdString(ShortText(rng)));
    ui->sendMessage();
    PumpUntil([&] { return ui->messages.size() >= expected; }, "reply " + std::to_string(n));
    Settle();
    Require(ui->messages.size() == expected && ui->messages.back().Role == "assistant" &&
                ui->messages.back().Content.rfind("Error: ", 0) != 0,
            "a reply from the stand-in: " + ui->messages.back().Content);
    for (std::size_t i = expected - 2; i < expected; ++i) texts += static_cast<double>(ui->messages[i].Content.size());
  };
  // Replies are in once the last worker has handed its text over; its thread ends just after.
  const auto quiet = [](int threads) {
    const auto start = Clock::now();
    while (ReadProcessFigures().threads > threads && SecondsSince(start) < 5) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return ReadProcessFigures();
  };
  // Heap kept per message of the open conversation beyond its empty start, and its text.
  struct PerMessage {
    double kept = 0;
    double text = 0;
  };
  const auto perMessage = [&](const ProcessFigures& start, const ProcessFigures& now) {
    const double messages = static_cast<double>(ui->messages.size());
    return PerMessage{(now.heapBytes - start.heapBytes) / messages, texts / messages};
  };

  // The search index opens its journal files with its first write, a moment after the first
  // save: descriptors are counted once it has indexed every message saved so far.
  std::int64_t saved = 0;
  const auto indexed = [&] {
    PumpUntil(
        [&] {
          const search::SearchEngine* engine = ui->searchEngine();
          if (engine == nullptr) return false;
          const search::IndexProgress progress = engine->Progress();
          using State = search::IndexProgress::State;
          if (progress.state == State::kBypassed || progress.state == State::kUnavailable) return true;
          return progress.state == State::kReady && progress.indexed >= saved;
        },
        "the search index caught up");
  };

  const ProcessFigures before = ReadProcessFigures();
  roundTrip(1);  // the first send opens the first session
  saved = 2;
  indexed();
  const ProcessFigures warm = quiet(before.threads);
  const auto started = Clock::now();
  std::vector<ProcessFigures> atCheckpoints;
  std::vector<double> keptPerMessage, textPerMessage;
  ProcessFigures sessionStart;
  int sessionStartedAt = 0;  // the round trip before the session's first, 0 for the first session
  // Sessions opened with New Session after the first checkpoint, once the caches have settled.
  const auto endSession = [&] {
    if (sessionStartedAt == 0 || sessionStartedAt < checkpoints.front()) return;
    const PerMessage m = perMessage(sessionStart, quiet(warm.threads));
    keptPerMessage.push_back(m.kept);
    textPerMessage.push_back(m.text);
  };
  for (int n = 2; n <= total; ++n) {
    if ((n - 1) % kSessionLength == 0) {
      endSession();
      newSession->click();
      Settle();
      Require(ui->messages.empty(), "New Session empties the conversation");
      texts = 0;
      sessionStart = quiet(warm.threads);
      sessionStartedAt = n - 1;
    }
    roundTrip(n);
    if (std::find(checkpoints.begin(), checkpoints.end(), n) != checkpoints.end()) {
      saved = 2 * static_cast<std::int64_t>(n);
      indexed();
      atCheckpoints.push_back(quiet(warm.threads));
    }
    if (n % 1000 == 0) Progress(std::to_string(n) + " round trips");
  }
  endSession();
  saved = 2 * static_cast<std::int64_t>(total);
  indexed();
  const ProcessFigures end = quiet(warm.threads);
  const double seconds = SecondsSince(started);

  const bool settled = end.threads <= warm.threads && end.descriptors <= warm.descriptors;
  char counts[256];
  std::snprintf(counts, sizeof counts, "threads %d/%d/%d, fds %d/%d/%d (before/after 1/after %d)", before.threads,
                warm.threads, end.threads, before.descriptors, warm.descriptors, end.descriptors, total);
  PrintRow({13,
            "Soak: RSS after " + std::to_string(total) + " round trips in sessions of " +
                std::to_string(kSessionLength) + " (vs after " + std::to_string(checkpoints.front()) + ")",
            atCheckpoints.back().residentBytes, atCheckpoints.front().residentBytes, Unit::kMegabytes,
            Goal::kAtMostExtraMB, 3, std::string("threads and fds back once replies are in: ") + counts, settled});
  std::string series;
  for (std::size_t i = 0; i < checkpoints.size(); ++i) {
    series +=
        (i > 0 ? ", " : "") + Megabytes(atCheckpoints[i].residentBytes) + " after " + std::to_string(checkpoints[i]);
  }
  PrintNote(13, "soak: " + std::to_string(total) + " round trips in " + FormatValue(seconds, Unit::kSeconds) +
                    "; resident " + series + "; peak " + Megabytes(end.peakBytes));
  if (!keptPerMessage.empty()) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "soak: a session of %d round trips keeps %.0f B of heap per message once its replies are in "
                  "(what any conversation on screen holds included), for %.0f B of text (median of %zu sessions)",
                  kSessionLength, Median(keptPerMessage), Median(textPerMessage), keptPerMessage.size());
    PrintNote(13, text);
  }

  // One conversation that goes on and on: how much each further message keeps, apart from
  // what any conversation on screen holds (the laid-out text of a screenful or so is bounded),
  // and, for information, how resident memory grows when everything goes into one session.
  newSession->click();
  Settle();
  texts = 0;
  const ProcessFigures oneStart = quiet(warm.threads);
  struct Sample {
    ProcessFigures figures;
    double messages = 0;
    double texts = 0;
  };
  std::vector<Sample> oneAt;
  for (int n = 1; n <= oneSession; ++n) {
    roundTrip(total + n);
    if (std::find(oneSessionCheckpoints.begin(), oneSessionCheckpoints.end(), n) != oneSessionCheckpoints.end()) {
      oneAt.push_back({quiet(warm.threads), static_cast<double>(ui->messages.size()), texts});
    }
    if (n % 1000 == 0) Progress(std::to_string(n) + " round trips in one session");
  }
  const Sample& first = oneAt.front();
  const Sample& last = oneAt.back();
  const double added = last.messages - first.messages;
  PrintRow({13,
            "Open conversation: heap kept per further message once replies are in (" +
                std::to_string(static_cast<long>(first.messages)) + " -> " +
                std::to_string(static_cast<long>(last.messages)) + " in one session; vs its text)",
            (last.figures.heapBytes - first.figures.heapBytes) / added, (last.texts - first.texts) / added,
            Unit::kBytes, Goal::kAtMostExtraBytes, 512});
  const double perThousand = (last.figures.residentBytes - first.figures.residentBytes) /
                             (oneSessionCheckpoints.back() - oneSessionCheckpoints.front()) * 1000;
  char text[320];
  std::snprintf(text, sizeof text,
                "one session: resident %s after %d round trips, %s after %d (%s per 1,000); the whole conversation "
                "keeps %.1f MB of heap for %.1f MB of text after %d",
                Megabytes(first.figures.residentBytes).c_str(), oneSessionCheckpoints.front(),
                Megabytes(last.figures.residentBytes).c_str(), oneSessionCheckpoints.back(),
                Megabytes(perThousand).c_str(), (last.figures.heapBytes - oneStart.heapBytes) / (1024.0 * 1024.0),
                last.texts / (1024.0 * 1024.0), oneSessionCheckpoints.back());
  PrintNote(13, text);
  ui.reset();
  window.reset();
  return 0;
}

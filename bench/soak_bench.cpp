// Row 13, the soak: the real workspace (ChatUI in a 1200 x 800 window over a real store)
// through 5,000 sends and replies in one conversation, against the stand-in service
// (tools/devservice, in a process of its own so that its memory is not counted as ours).
// Reported: peak RSS after 500 and after 5,000 round trips, against the texts added in
// between; threads and open descriptors before the first send, after the first round trip
// (libcurl loaded, one kept-alive connection in the pool) and at the end, once the last
// reply is in and its worker has ended (Qt's idle pool threads are ended before counting).
//   corvanta-bench-soak (--data DIR | --smoke) --service PATH
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QThreadPool>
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
#include "storage/sqlite_store.h"

extern char** environ;

namespace corvanta::bench {
namespace {

struct ProcessFigures {
  double peakBytes = 0;
  double residentBytes = 0;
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
  const int total = options.smoke ? 40 : 5000;
  const int checkpoint = options.smoke ? 5 : 500;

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

  // Kept in memory: 10,000 flushes to disk would take the run's time and measure the disk.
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

  Random rng(kSeed + 13);
  double texts = 0;  // bytes of message text added since the checkpoint
  const auto roundTrip = [&](int n) {
    ui->inputEntry->setPlainText(QString::fromStdString(ShortText(rng)));
    ui->sendMessage();
    const std::size_t expected = 2 * static_cast<std::size_t>(n);
    PumpUntil([&] { return ui->messages.size() >= expected; }, "reply " + std::to_string(n));
    Settle();
    Require(ui->messages.back().Role == "assistant" && ui->messages.back().Content.rfind("Error: ", 0) != 0,
            "a reply from the stand-in: " + ui->messages.back().Content);
    for (std::size_t i = ui->messages.size() - 2; i < ui->messages.size(); ++i) {
      texts += static_cast<double>(ui->messages[i].Content.size());
    }
  };
  // Replies are in once the last worker has handed its text over; its thread ends just after.
  const auto quiet = [](int threads) {
    const auto start = Clock::now();
    while (ReadProcessFigures().threads > threads && SecondsSince(start) < 5) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return ReadProcessFigures();
  };

  const ProcessFigures before = ReadProcessFigures();
  roundTrip(1);
  const ProcessFigures warm = quiet(before.threads);
  const auto started = Clock::now();
  for (int n = 2; n <= checkpoint; ++n) roundTrip(n);
  const ProcessFigures atCheckpoint = ReadProcessFigures();
  texts = 0;
  for (int n = checkpoint + 1; n <= total; ++n) {
    roundTrip(n);
    if (n % 500 == 0) Progress(std::to_string(n) + " round trips");
  }
  const ProcessFigures end = quiet(warm.threads);
  const double seconds = SecondsSince(started);

  const bool settled = end.threads <= warm.threads && end.descriptors <= warm.descriptors;
  char counts[256];
  std::snprintf(counts, sizeof counts, "threads %d/%d/%d, fds %d/%d/%d (before/after 1/after %d)", before.threads,
                warm.threads, end.threads, before.descriptors, warm.descriptors, end.descriptors, total);
  PrintRow({13,
            "Soak: peak RSS after " + std::to_string(total) + " round trips (vs after " + std::to_string(checkpoint) +
                " + " + Megabytes(texts) + " of texts added)",
            end.peakBytes, atCheckpoint.peakBytes + texts, Unit::kMegabytes, Goal::kAtMostExtraMB, 5,
            std::string("threads and fds back once replies are in: ") + counts, settled});
  PrintNote(13, "soak: " + std::to_string(total) + " round trips in " + FormatValue(seconds, Unit::kSeconds) +
                    "; resident " + Megabytes(atCheckpoint.residentBytes) + " after " + std::to_string(checkpoint) +
                    ", " + Megabytes(end.residentBytes) + " after " + std::to_string(total) + "; peak " +
                    Megabytes(atCheckpoint.peakBytes) + " -> " + Megabytes(end.peakBytes));
  ui.reset();
  window.reset();
  return 0;
}

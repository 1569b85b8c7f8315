/*
 * Runs a second process that owns the clipboard on behalf of this one, so that copies come from
 * another program. Start spawns it with a pipe in each direction, and Copy sends one event as a
 * line of text and blocks until a line comes back. In the child, RunClipboardOwner reads those
 * lines inside the Qt event loop, applies each to the clipboard or the selection and answers "ok"
 * or "bad". Closing the command pipe is what tells the child to quit.
 */
#include "clipboard_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "fuzz_event.h"

extern char** environ;

namespace corvanta::guifuzz {
namespace {

// How long a copy may take to be confirmed before the other program counts as gone.
constexpr int kConfirmMs = 10'000;

// A pipe may take only part of the bytes, so this goes on with the rest and starts again when a
// signal interrupts it.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A command is the event's own log line, which carries any text safely.
std::string Command(const Event& e) { return FormatEvent(e) + "\n"; }

void Apply(const Event& e) {
  const QClipboard::Mode mode = e.selection ? QClipboard::Selection : QClipboard::Clipboard;
  if (e.clear) {
    QGuiApplication::clipboard()->clear(mode);
    return;
  }
  auto* data = new QMimeData;
  const QByteArray bytes = QByteArray::fromStdString(e.text);
  // Set before the plain text so that it is listed first among the formats offered.
  if (e.markdownFirst) data->setData(QStringLiteral("text/markdown"), bytes);
  data->setText(QString::fromUtf8(bytes));
  // The clipboard takes ownership of the data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data, mode);
}

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::Start(const std::string& program) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the original descriptors out of the child, while the copies made by dup2
  // stay open there. A child that inherited the write end of its own input would never see that
  // input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string arg0 = program;
  std::string arg1 = "--clipboard-owner";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  auto owner = std::unique_ptr<ClipboardOwner>(new ClipboardOwner(pid, in[1], out[0]));
  // Ready once it answers a first, empty command.
  Event nothing;
  nothing.kind = EventKind::kClipboard;
  nothing.clear = true;
  // On failure the owner goes out of scope here, and its destructor closes the pipes and reaps the
  // child.
  if (!owner->Copy(nothing)) return nullptr;
  return owner;
}

ClipboardOwner::~ClipboardOwner() {
  ::close(to_);  // its end of input: it quits
  ::close(from_);
  // Up to 100 checks 20 ms apart give the child about 2 s to quit before it is killed. Either way
  // it is waited for, so no zombie remains.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    ::usleep(20'000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Returns true only for an answer that starts with "ok"; a "bad" line, a timeout or a closed pipe
// all give false.
bool ClipboardOwner::Copy(const Event& event) {
  if (!WriteAll(to_, Command(event))) return false;
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    pollfd p{from_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kConfirmMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[64];
    const ssize_t n = ::read(from_, buffer, sizeof buffer);
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.starts_with("ok");
}

int RunClipboardOwner(int argc, char** argv) {
  // Goes with the fuzzer, however it ends.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  QApplication app(argc, argv);
  std::string pending;
  QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&pending, &notifier] {
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      // A pipe at its end stays readable, so an enabled notifier could keep firing until the loop
      // stops.
      notifier.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read can hold several commands or part of one: "A\nB" applies A and keeps "B" until its
    // newline arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Result<Event> event = ParseEvent(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      if (event) Apply(*event);
      // Qt has checked with the server that the ownership took before setMimeData returns.
      WriteAll(STDOUT_FILENO, event ? "ok\n" : "bad\n");
    }
  });
  return QApplication::exec();
}

}  // namespace corvanta::guifuzz

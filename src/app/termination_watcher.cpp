#include "app/termination_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace corvanta::app {
namespace {

int g_pipe[2] = {-1, -1};
// Set once a watcher takes signals over; read by the handler on whichever thread it runs.
std::atomic<int> g_watched{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void SetDisposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

extern "C" void OnTerminationSignal(int signo) {
  if (g_watched.load() == 0) {
    // Nothing to close yet: end the way an unhandled signal does. The signal is blocked while
    // this handler runs, so the re-raised one is delivered, with its default action, on return.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
    ::raise(signo);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void InstallTerminationHandlers() {
  if (g_pipe[0] >= 0) return;
  // Without the pipe the default actions stay, which still end the process at once.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  SetDisposition(OnTerminationSignal);
}

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
  InstallTerminationHandlers();
  if (g_pipe[0] < 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationWatcher::onSignal);
}

TerminationWatcher::~TerminationWatcher() {
  if (notifier_ == nullptr) return;
  g_watched.store(0);
  SetDisposition(SIG_DFL);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationWatcher::watch(QWidget* window) {
  window_ = window;
  if (notifier_ != nullptr) g_watched.store(1);
}

void TerminationWatcher::onSignal() {
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  if (window_) {
    window_->close();
  } else {
    QCoreApplication::quit();
  }
}

}  // namespace corvanta::app

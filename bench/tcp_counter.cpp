/*
 * Counts the TCP connections made through a local port and the opens of a watched path. For
 * connections it sits in between as a loopback relay: an acceptor thread pairs each client with a
 * new connection to the target port, and one thread per pair copies bytes both ways until either
 * side ends. The acceptor and the destructor share the socket and thread lists under mu_. File
 * opens queue in inotify until opens() adds them to its total.
 */
#include "tcp_counter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "measure.h"

namespace corvanta::bench {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// send may take only part of the data, hence the loop; MSG_NOSIGNAL makes a closed peer return
// false here instead of raising SIGPIPE.
bool WriteAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

}  // namespace

ConnectionCounter::ConnectionCounter(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then writes back into this address.
  sockaddr_in any = Loopback(0);
  Require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
              ::listen(listener_, 16) == 0,
          "listen for the connection counter");
  socklen_t len = sizeof any;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &len);
  port_ = ntohs(any.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectionCounter::~ConnectionCounter() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the lists are walked, so no pair can be added after the shutdowns below.
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mu_);
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : relays_) t.join();
  // Closed only after the relays have ended, so that no descriptor number is reused under a
  // running thread.
  for (int fd : sockets_) ::close(fd);
}

void ConnectionCounter::AcceptLoop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    // Reached only once the target is connected, so failed attempts are not counted.
    ++connections_;
    std::lock_guard lock(mu_);
    sockets_.push_back(client);
    sockets_.push_back(server);
    relays_.emplace_back(&ConnectionCounter::Relay, client, server);
  }
}

void ConnectionCounter::Relay(int client, int server) {
  std::array<char, 64 * 1024> buffer{};
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !WriteAll(fds[1 - i].fd, buffer.data(), n)) {
        // One side is done: let the other see the end too.
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        return;
      }
    }
  }
}

FileOpenCounter::FileOpenCounter(const std::string& path) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Require(fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0, "watch " + path);
}

FileOpenCounter::~FileOpenCounter() { ::close(fd_); }

int FileOpenCounter::opens() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // The descriptor is non-blocking: an empty queue ends the loop instead of waiting.
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + off);
      if ((ev->mask & IN_OPEN) != 0) ++opens_;
      // Events vary in length: a 16-byte header plus len bytes of name, so len 0 steps 16.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return opens_;
}

}  // namespace corvanta::bench

/*
 * Serves HTTP on a loopback port while leaving every response byte to the responder a test
 * supplies. One thread accepts connections and starts a worker for each, which reads requests in
 * turn, records them and calls the responder until it returns false. The mutex guards the open
 * sockets, the workers and the recorded requests. Stopping shuts the sockets down to wake blocked
 * threads, and the destructor then joins them.
 */
#include "raw_http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace corvanta::api::testing {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

// The search starts after the first CRLF, which skips the request line. The first header of that
// name wins, and a missing one gives the same empty string as an empty value.
std::string RawHTTPRequest::Header(std::string_view name) const {
  for (std::size_t start = head.find("\r\n"); start != std::string::npos && start + 2 < head.size();) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && EqualFold(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

bool RawHTTPConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error here instead of a SIGPIPE that would end the test process.
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawHTTPConnection::SendForever(std::string_view piece) {
  while (Send(piece)) {
  }
}

RawHTTPServer::RawHTTPServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    std::abort();
  }
  // Binding to port 0 let the kernel choose a free port, so it has to be read back.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    for (int connection = 1;; ++connection) {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;  // the listener was shut down
      std::lock_guard lock(mu_);
      // Checked under the lock Stop holds: a connection is either listed in time for Stop to shut
      // it down, or closed here.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
  });
}

RawHTTPServer::~RawHTTPServer() {
  Stop();
  // Once the acceptor has ended, no worker can be added and the list is final. It is joined
  // outside the lock because each worker takes the lock to finish.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listenFd_);
}

void RawHTTPServer::Stop() {
  std::lock_guard lock(mu_);
  // Later calls do nothing. Sockets are shut down, not closed, since each worker still uses its
  // own descriptor.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<RawHTTPRequest> RawHTTPServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<std::string> RawHTTPServer::RequestLines() const {
  std::vector<std::string> lines;
  for (const auto& r : Requests()) lines.push_back(r.Line());
  return lines;
}

void RawHTTPServer::Serve(int fd, int connection) {
  RawHTTPConnection out(fd, *this);
  // Holds bytes received beyond the current request, so pipelined requests are not lost.
  std::string pending;
  char buf[16384];
  for (bool open = true; open && !stopping_;) {
    RawHTTPRequest req;
    req.connection = connection;
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    if (!open) break;
    req.head = pending.substr(0, headEnd);
    pending.erase(0, headEnd + 4);
    const auto firstSpace = req.head.find(' ');
    const auto secondSpace = req.head.find(' ', firstSpace + 1);
    req.method = req.head.substr(0, firstSpace);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // position 4.
    req.target = req.head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string length = req.Header("Content-Length");
    const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
    while (pending.size() < bodySize) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    if (!open) break;
    req.body = pending.substr(0, bodySize);
    pending.erase(0, bodySize);
    {
      // Recorded before the responder runs, so a client that has its answer finds the request
      // already listed.
      std::lock_guard lock(mu_);
      seen_.push_back(req);
    }
    open = responder_(req, out);
  }
  // Unlisting and closing share one lock, or Stop could shut down a descriptor number already
  // reused.
  std::lock_guard lock(mu_);
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  ::close(fd);
}

// The extra headers must each end in CRLF. The length is written as given, so a test can announce
// one that differs from what it sends.
std::string ResponseHead(int status, std::size_t contentLength, std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  head += extraHeaders;
  head += "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
  return head;
}

}  // namespace corvanta::api::testing

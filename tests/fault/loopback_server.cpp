/*
 * Serves raw HTTP to tests: an acceptor thread hands each connection to a worker, which reads one
 * request, calls the responder and closes the socket. A responder may park in Hold until the test
 * calls ReleaseHeld, and the test can wait for requests to be held or gone. `mu_` guards the open
 * sockets, the workers and the hold counters, and `cv_` announces changes to the counters and the
 * stop. The destructor wakes whatever may block before it joins any thread.
 */
#include "fault/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvanta::testing {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads a request: the head up to the blank line, then Content-Length bytes of body.
bool ReadRequest(int fd, RawRequest& req) {
  std::string data;
  char buf[8192];
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Keeps the line end of the last header, so each line in `head` is terminated.
  req.head = data.substr(0, headEnd + 2);
  const std::size_t sp1 = req.head.find(' ');
  const std::size_t sp2 = req.head.find(' ', sp1 + 1);
  req.method = req.head.substr(0, sp1);
  // For "GET /v1 HTTP/1.1" the spaces are at 3 and 7, so the target is the 3 characters from 4:
  // "/v1".
  req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string length = req.Header("Content-Length");
  const std::size_t want = length.empty() ? 0 : std::stoul(length);
  // The reads for the head may already have brought in part of the body.
  req.body = data.substr(headEnd + 4);
  while (req.body.size() < want) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string RawRequest::Header(std::string_view name) const {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const std::size_t colon = line.find(':');
    // The first header of that name wins; the search begins after the request line.
    if (colon != std::string_view::npos && EqualFold(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end;
  }
  return {};
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::Trickle(std::string_view bytes, std::chrono::milliseconds interval) {
  for (const char c : bytes) {
    if (!Send(std::string_view(&c, 1))) return false;
    // Waits on the socket rather than sleeping, so a peer that goes away ends this at once.
    pollfd p{fd_, POLLRDHUP, 0};
    // A timeout, returning 0, means the peer is still there and the next byte is due. The
    // destructor's shutdown of the socket ends the wait too.
    if (::poll(&p, 1, static_cast<int>(interval.count())) > 0) return false;
  }
  return true;
}

// Each line in `extraHeaders` must bring its own "\r\n", because the blank line that ends the head
// follows directly.
bool RawConnection::Respond(int status, std::string_view body, std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  head += extraHeaders;
  head += "\r\n";
  return Send(head) && Send(body);
}

LoopbackServer::LoopbackServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Without a listening socket `port_` stays 0 and no acceptor starts, hence the joinable check
    // in the destructor.
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      // One lock covers the check and the entry in `open_`: either the destructor finds this
      // socket and shuts it down, or `stopping_` is seen here.
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      const int number = ++requests_;
      workers_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  });
}

void LoopbackServer::Serve(int fd, int number) {
  RawRequest req;
  req.number = number;
  if (ReadRequest(fd, req)) {
    RawConnection connection(fd, *this);
    responder_(req, connection);
  }
  std::lock_guard lock(mu_);
  // Closed under the lock, so the stopping code never shuts down a number reused for another file.
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock although it is atomic; otherwise a Hold between its check and its sleep
    // could miss the wake-up.
    stopping_ = true;
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  // The acceptor is joined, so no worker can be added now. The joins run without the lock because
  // Serve takes it before it ends.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

bool LoopbackServer::Hold() {
  std::unique_lock lock(mu_);
  ++held_;
  cv_.notify_all();
  // Requests held while `releases_` is 4 leave when it becomes 5; one that arrives later takes
  // ticket 5 and waits for the next release.
  const std::uint64_t ticket = releases_;
  cv_.wait(lock, [&] { return stopping_ || releases_ != ticket; });
  --held_;
  cv_.notify_all();
  return !stopping_;
}

void LoopbackServer::ReleaseHeld() {
  std::lock_guard lock(mu_);
  // `held_` drops as each thread wakes, not here. Wait for none held before counting a new round,
  // or old requests may be counted with it.
  ++releases_;
  cv_.notify_all();
}

int LoopbackServer::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

bool LoopbackServer::WaitUntilHeld(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_ >= n; });
}

// Zero held means the responders have left Hold, not that their answers are sent.
bool LoopbackServer::WaitUntilNoneHeld(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_ == 0; });
}

std::string LargeHTMLPage(std::size_t size) {
  static const std::string kChunk =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
      "<p>The upstream answered with <b>nothing useful</b>. <a href=\"http://example.invalid/\">Status</a></p>\n";
  std::string page;
  page.reserve(size);
  while (page.size() < size) page.append(kChunk, 0, std::min(kChunk.size(), size - page.size()));
  // Exactly `size` bytes, as the last copy is cut to fit, even inside a tag; size 0 gives an empty
  // page.
  return page;
}

}  // namespace corvanta::testing

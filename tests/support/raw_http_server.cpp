/*
 * Speaks just enough HTTP over plain sockets to record requests and let a responder write any
 * bytes back. The constructor listens, then an acceptor thread starts one worker per connection,
 * and Serve() loops there: read a request, record it, call the responder. mu_ guards the open
 * descriptors, the workers and the recorded requests, while stopping_ is also read without it.
 * Stop() wakes blocked threads through the gate and socket shutdowns. The destructor joins the
 * acceptor before the workers, since only the acceptor adds to them.
 */
#include "support/raw_http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace corvanta::testing {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Appends what the socket has to `pending`; false at its end or on an error.
bool ReadMore(int fd, std::string& pending) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

// Takes the next request (head, then Content-Length bytes of body) off the connection; false
// when the connection ended first.
bool ReadRequest(int fd, std::string& pending, RawRequest& req) {
  std::size_t headEnd;
  // Looks at what is already in `pending` before reading: bytes received beyond one request stay
  // there and start the next.
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, pending)) return false;
  }
  // Keeps the CRLF of the last header line and drops the blank line: with headEnd at 40, the head
  // is 42 bytes and 44 leave `pending`.
  req.head = pending.substr(0, headEnd + 2);
  pending.erase(0, headEnd + 4);
  const auto firstSpace = req.head.find(' ');
  const auto secondSpace = req.head.find(' ', firstSpace + 1);
  req.method = req.head.substr(0, firstSpace);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and is 2 long.
  req.target = req.head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string length = req.Header("Content-Length");
  const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
  while (pending.size() < bodySize) {
    if (!ReadMore(fd, pending)) return false;
  }
  req.body = pending.substr(0, bodySize);
  pending.erase(0, bodySize);
  return true;
}

}  // namespace

std::string RawRequest::Header(std::string_view name) const {
  // Starting at the first CRLF skips the request line, and the CRLF that ends the head stops the
  // loop. The first matching header wins.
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

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    // MSG_NOSIGNAL makes a write to a departed peer return an error instead of raising SIGPIPE,
    // which would end the whole test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send() may take only part of the bytes; the rest goes round again, after another look at
    // stopping().
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `piece` must not be empty: sending nothing succeeds without touching the socket or checking
// stopping(), so the loop would not end.
void RawConnection::SendForever(std::string_view piece) {
  while (Send(piece)) {
  }
}

bool RawConnection::Trickle(std::string_view bytes, std::chrono::milliseconds interval) {
  for (const char c : bytes) {
    if (!Send(std::string_view(&c, 1))) return false;
    // Waits on the socket rather than sleeping, so a peer that goes away, or a server that
    // stops, ends this at once.
    pollfd p{fd_, POLLRDHUP, 0};
    // Zero means the interval passed quietly, so the next byte follows. The last byte is waited on
    // too: three bytes at 10 ms take about 30 ms.
    if (::poll(&p, 1, static_cast<int>(interval.count())) > 0) return false;
  }
  return true;
}

// The header only announces the close; the connection ends once the responder returns false.
bool RawConnection::Respond(int status, std::string_view body, std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  head += extraHeaders;
  head += "\r\n";
  return Send(head) && Send(body);
}

RawHTTPServer::RawHTTPServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, which lets bind() choose a free port; getsockname() then reads it back into
  // the same struct.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Listening before the constructor returns: a client may connect at once, and Stop() works
  // whether or not the acceptor has started to wait.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("RawHTTPServer: cannot listen on 127.0.0.1");
    std::abort();
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    for (int connection = 1;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A client that gave up before being accepted must not end the accept loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::lock_guard lock(mu_);
      // Stop() sets the flag under the same lock, so a connection is either in open_ for Stop() to
      // cut or dropped here.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
      ++connection;
    }
  });
}

RawHTTPServer::~RawHTTPServer() {
  Stop();
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Moved out so the joins run without mu_, which each worker needs to finish Serve().
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listenFd_);
}

void RawHTTPServer::Stop() {
  // Closed first because a responder waiting in Hold() sleeps on the gate, and cutting its socket
  // would not wake it.
  gate_.Close();
  std::lock_guard lock(mu_);
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Shut down but not closed: this wakes a blocked recv() or send(), while Serve() still owns the
  // descriptor and closes it.
  for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<RawRequest> RawHTTPServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<std::string> RawHTTPServer::RequestLines() const {
  std::vector<std::string> lines;
  for (const auto& r : Requests()) lines.push_back(r.Line());
  return lines;
}

void RawHTTPServer::Serve(int fd, int connection) {
  RawConnection out(fd, *this);
  std::string pending;
  for (bool open = true; open && !stopping_;) {
    RawRequest req;
    req.connection = connection;
    if (!ReadRequest(fd, pending, req)) break;
    {
      std::lock_guard lock(mu_);
      // Numbered and stored under one lock, so numbers follow the order in seen_ across
      // connections; done before the responder runs, so an answered client's request is already
      // listed.
      req.number = static_cast<int>(seen_.size()) + 1;
      seen_.push_back(req);
    }
    open = responder_(req, out);
  }
  std::lock_guard lock(mu_);
  // Closed under the lock, so Stop() never shuts down a number reused for another file.
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::string ResponseHead(int status, std::size_t contentLength, std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  head += extraHeaders;
  head += "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
  return head;
}

std::string LargeHTMLPage(std::size_t size) {
  static const std::string kChunk =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
      "<p>The upstream answered with <b>nothing useful</b>. <a href=\"http://example.invalid/\">Status</a></p>\n";
  std::string page;
  page.reserve(size);
  while (page.size() < size) page.append(kChunk, 0, std::min(kChunk.size(), size - page.size()));
  return page;
}

}  // namespace corvanta::testing

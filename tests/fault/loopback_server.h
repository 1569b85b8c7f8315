#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvanta::testing {

// One request as read off the socket.
struct RawRequest {
  int number = 0;  // 1 for the first request the server accepted
  std::string method;
  std::string target;
  std::string head;  // request line and headers
  std::string body;

  // The value of a header (name matched ignoring case), or empty.
  [[nodiscard]] std::string Header(std::string_view name) const;
};

class LoopbackServer;

// The server side of one connection, for a responder that writes whatever it likes: broken
// bodies, a byte at a time, endless streams. Writes fail once the peer has gone or the server
// is stopping.
class RawConnection {
 public:
  RawConnection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
  bool Send(std::string_view bytes);
  // One byte every `interval` until all is sent, the peer goes or the server stops.
  bool Trickle(std::string_view bytes, std::chrono::milliseconds interval);
  // A whole response with Content-Length and "Connection: close".
  bool Respond(int status, std::string_view body, std::string_view extraHeaders = {});

 private:
  int fd_;
  LoopbackServer& server_;
};

// A plain TCP server on 127.0.0.1 with an OS-chosen port that reads each request (head and a
// Content-Length body) and hands it to `responder`; the connection closes when the responder
// returns. Every connection gets a thread of its own, so held and slow answers do not hold up
// later requests. Stopping cuts every open connection and waits for the responders.
class LoopbackServer {
 public:
  using Responder = std::function<void(const RawRequest&, RawConnection&)>;

  explicit LoopbackServer(Responder responder);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int requests() const { return requests_.load(); }
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

  // For responders: waits until Release() or the server stops; false when stopping.
  bool Hold();
  // Lets every request held now (and none later) go on.
  void ReleaseHeld();
  [[nodiscard]] int held() const;
  // Waits (a hang bound only) until `n` requests are held; false when the bound passed.
  bool WaitUntilHeld(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits until every released request has gone on; false when the bound passed.
  bool WaitUntilNoneHeld(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void Serve(int fd, int number);

  Responder responder_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> requests_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  int held_ = 0;
  std::uint64_t releases_ = 0;
};

// A body that is `size` bytes of an HTML error page (text and tags, repeated).
std::string LargeHTMLPage(std::size_t size);

}  // namespace corvanta::testing

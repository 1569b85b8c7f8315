#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/hold_gate.h"

namespace corvanta::testing {

// One request as read off the socket.
struct RawRequest {
  int number = 0;      // 1 for the first request the server read
  int connection = 0;  // 1 for the first connection the server accepted
  std::string method;
  std::string target;
  std::string head;  // request line and headers
  std::string body;

  // The value of a header (name matched ignoring case), or empty.
  [[nodiscard]] std::string Header(std::string_view name) const;
  [[nodiscard]] std::string Line() const { return method + " " + target; }
};

class RawHTTPServer;

// The server side of one connection, for a responder that writes whatever it likes: answers
// httplib cannot give, broken bodies, a byte at a time, streams without end. Writes fail once
// the peer has gone or the server is stopping.
class RawConnection {
 public:
  RawConnection(int fd, const RawHTTPServer& server) : fd_(fd), server_(server) {}
  bool Send(std::string_view bytes);
  // Writes `piece` over and over until the peer goes or the server stops: a body without end.
  void SendForever(std::string_view piece);
  // One byte every `interval` until all is sent, the peer goes or the server stops.
  bool Trickle(std::string_view bytes, std::chrono::milliseconds interval);
  // A whole response with Content-Length and "Connection: close".
  bool Respond(int status, std::string_view body, std::string_view extraHeaders = {});

 private:
  int fd_;
  const RawHTTPServer& server_;
};

// A plain HTTP/1.1 server on 127.0.0.1 with an OS-chosen port, for the faults a real server
// library will not commit. Each connection gets a thread of its own (so held and slow answers
// do not hold up later requests) that reads request after request (head and a Content-Length
// body) and hands each to the responder. A responder that returns true keeps the connection
// open for the next request, so one that sent only part of a body leaves the client waiting
// for the rest on a connection that is still open; one that returns false, or nothing, has the
// connection closed. Stopping closes the gate, cuts every open connection and waits for the
// responders.
class RawHTTPServer {
 public:
  using Responder = std::function<bool(const RawRequest&, RawConnection&)>;

  explicit RawHTTPServer(Responder responder);
  // A responder that returns nothing: one request per connection.
  template <class F>
  requires std::is_void_v<std::invoke_result_t<F&, const RawRequest&, RawConnection&>>
  explicit RawHTTPServer(F responder)
      : RawHTTPServer(Responder([r = std::move(responder)](const RawRequest& req, RawConnection& out) mutable {
          r(req, out);
          return false;
        })) {}
  ~RawHTTPServer();
  RawHTTPServer(const RawHTTPServer&) = delete;
  RawHTTPServer& operator=(const RawHTTPServer&) = delete;

  [[nodiscard]] std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::vector<RawRequest> Requests() const;
  [[nodiscard]] std::vector<std::string> RequestLines() const;
  [[nodiscard]] bool stopping() const { return stopping_.load(); }
  // Where responders hold requests until the test lets them go.
  [[nodiscard]] HoldGate& gate() { return gate_; }

  // Closes the gate, cuts every connection and stops accepting; the destructor does it too.
  void Stop();

 private:
  void Serve(int fd, int connection);

  Responder responder_;
  HoldGate gate_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  std::vector<RawRequest> seen_;
};

// "HTTP/1.1 <status> X\r\n<extra headers>Content-Length: <n>\r\n\r\n", for a response whose
// declared length may differ from what follows.
std::string ResponseHead(int status, std::size_t contentLength, std::string_view extraHeaders = {});

// Runs `call` on a thread of its own and returns its result; if it has not returned within
// `bound` (a hang bound, not a speed limit), stops `server` so that it must, and sets `hung`.
template <class Call>
auto CallWithHangBound(RawHTTPServer& server, Call call, bool& hung,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  using Result = decltype(call());
  std::optional<Result> result;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    Result r = call();
    std::lock_guard lock(mu);
    result.emplace(std::move(r));
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    hung = !cv.wait_for(lock, bound, [&] { return done; });
  }
  if (hung) server.Stop();
  worker.join();
  return std::move(*result);
}

// A body that is `size` bytes of an HTML error page (text and tags, repeated).
std::string LargeHTMLPage(std::size_t size);

}  // namespace corvanta::testing

#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/hold_gate.h"

namespace corvanta::testing {

// One request as the server saw it, recorded before the handler ran.
struct SeenRequest {
  std::string method;
  std::string path;  // with the query, as sent
  std::string body;
  httplib::Headers headers;
  int remotePort = 0;

  [[nodiscard]] bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  [[nodiscard]] std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  [[nodiscard]] std::string Line() const { return method + " " + path; }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A real HTTP (or, given an SSLServer, HTTPS) server on 127.0.0.1 with an OS-chosen port,
// scripted with httplib: every GET and POST, whatever its path, goes to the one handler. It is
// serving when the constructor returns, so stopping it always takes effect.
//
// By default each connection serves one request and is closed ("Connection: close"), so the
// server stops at once; with keepAlive it keeps connections open for reuse, and stopping then
// waits up to a second for a client's idle ones (clients should close theirs first).
//
// Handlers that must wait for the test hold on gate(); stopping closes it, so a held request
// never keeps the server from stopping.
class TestServer {
 public:
  explicit TestServer(Handler handler, std::unique_ptr<httplib::Server> server = nullptr, bool keepAlive = false);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "<scheme>://<host>:<port>"
  [[nodiscard]] std::string URL(const std::string& host = "127.0.0.1") const;
  [[nodiscard]] std::vector<SeenRequest> Requests() const;
  [[nodiscard]] std::vector<std::string> RequestLines() const;
  [[nodiscard]] HoldGate& gate() { return gate_; }

  // Lets held requests go, stops accepting and waits for the requests in progress. The
  // destructor does it too.
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  Handler handler_;
  std::string scheme_;
  int port_ = 0;
  HoldGate gate_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::atomic<bool> listenEnded_ = false;
  std::thread thread_;
};

// An HTML page holding a CSRF token field.
std::string TokenPage(const std::string& token);

}  // namespace corvanta::testing

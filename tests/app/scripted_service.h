#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "support/hang_limit.h"
#include "support/test_server.h"

namespace corvanta::testing {

// A stand-in for the chat service's sign-in pages on loopback, scripted per test:
//   GET  /login    a page with a CSRF token
//   POST /login    `loginStatus` (303 goes to /home, which answers 200)
//   POST /apikeys  `keyStatus` with `keyPage`
// Requests marked "held" wait until Release() (or the service's end).
class ScriptedService {
 public:
  struct Script {
    bool holdLoginPage = false;
    bool holdLogin = false;
    int loginStatus = 303;
    std::string loginBody;
    int keyStatus = 200;
    std::string keyPage = "<p>Your new key: <code>sk-Test123key</code></p>";
  };

  explicit ScriptedService(Script script);
  ScriptedService() : ScriptedService(Script{}) {}
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  [[nodiscard]] std::string baseURL() const { return server_.URL(); }
  // Requests received, whatever their path.
  [[nodiscard]] int hits() const { return static_cast<int>(server_.Requests().size()); }
  // Lets held requests (and later ones) go on.
  void Release() { server_.gate().Open(); }
  // True once a held request is waiting, false when none arrives within `limit`.
  [[nodiscard]] bool WaitUntilHeld(std::chrono::milliseconds limit = kHangLimit) {
    return server_.gate().WaitUntilHeld(1, limit);
  }
  // The fields of the last login form as the service decoded them.
  [[nodiscard]] std::string lastEmail() const;
  [[nodiscard]] std::string lastPassword() const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);

  const Script script_;
  mutable std::mutex mu_;
  std::string email_, password_;
  TestServer server_;  // last: stopped before the script goes
};

}  // namespace corvanta::testing

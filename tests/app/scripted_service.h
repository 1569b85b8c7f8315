#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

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
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  std::string baseURL() const;
  int hits() const;
  // Lets held requests (and later ones) go on.
  void Release();
  // True once a held request is waiting, false when none arrives within `limit`.
  bool WaitUntilHeld(std::chrono::milliseconds limit);
  // The fields of the last login form as the service decoded them.
  std::string lastEmail() const;
  std::string lastPassword() const;

 private:
  void Hold();

  Script script_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int held_ = 0;
  int hits_ = 0;
  std::string email_, password_;
};

}  // namespace corvanta::testing

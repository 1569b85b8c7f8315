#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "key_store.h"
#include "web_sessions.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvanta::devservice {

inline constexpr std::string_view kDefaultEmail = "demo@corvanta.test";
inline constexpr std::string_view kDefaultPassword = "corvanta-demo";

struct ServiceOptions {
  std::string stateDir;  // issued keys and, for HTTPS, the CA and server certificate
  std::string email{kDefaultEmail};
  std::string password{kDefaultPassword};
  int port = 0;  // 0 picks a free port
  bool useTLS = true;
  std::chrono::milliseconds replyDelay{0};  // before each chat completion answers
};

// The local stand-in for the chat service: the web sign-in with key issuance and the
// chat-completion endpoint, on 127.0.0.1 only. Start() returns once the port is bound and
// requests are being served, on a thread of its own.
class DevService {
 public:
  // Request bodies above this are refused with 413 before they are read whole.
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

  [[nodiscard]] static Result<std::unique_ptr<DevService>> Start(ServiceOptions options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  [[nodiscard]] std::string baseURL() const;
  // The CA certificate that clients must trust; empty over plain HTTP.
  [[nodiscard]] const std::string& caFile() const { return caFile_; }
  // False once the server has stopped, whether through Stop() or a failure.
  [[nodiscard]] bool running() const;

  // Stops accepting, lets requests in progress end and joins the server thread. Idempotent.
  void Stop();

 private:
  explicit DevService(ServiceOptions options);

  void Route();
  void GetLogin(const httplib::Request& req, httplib::Response& res);
  void PostLogin(const httplib::Request& req, httplib::Response& res);
  void GetAccount(const httplib::Request& req, httplib::Response& res);
  void PostAPIKeys(const httplib::Request& req, httplib::Response& res);
  void PostChatCompletions(const httplib::Request& req, httplib::Response& res);
  std::string CookieAttributes() const;

  ServiceOptions options_;
  std::string caFile_;
  int port_ = 0;
  std::unique_ptr<IssuedKeyStore> keys_;
  WebSessions sessions_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_ = false;

  // Lets a reply delay end early when the service stops.
  std::mutex stopMu_;
  std::condition_variable stopCV_;
  bool stopping_ = false;
};

}  // namespace corvanta::devservice

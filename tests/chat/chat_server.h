#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace corvanta::testing {

// A stand-in for the chat-completion endpoint on loopback. Each request takes the next
// scripted answer; with none scripted it answers 200 with one choice whose content is
// "echo: " and the last message's content. A held answer waits until Release().
class ChatServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;  // empty with status 200: the echo reply
    bool hold = false;
  };
  struct Request {
    std::string authorization;
    nlohmann::json body;
  };

  ChatServer();
  ~ChatServer();
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  [[nodiscard]] std::string baseURL() const;
  void Script(Answer answer);
  // Lets the earliest held answer go.
  void Release();
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answer> script_;
  std::vector<Request> requests_;
  int holdsIssued_ = 0;
  int releases_ = 0;
  bool stopping_ = false;
};

// Reply body with one choice carrying `content`.
[[nodiscard]] std::string ReplyBody(const std::string& content);

}  // namespace corvanta::testing

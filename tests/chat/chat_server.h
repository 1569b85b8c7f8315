#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_server.h"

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
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  [[nodiscard]] std::string baseURL() const { return server_.URL(); }
  void Script(Answer answer);
  // Lets the earliest held answer go.
  void Release() { server_.gate().ReleaseOne(); }
  // The chat requests in the order they took their answers.
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Request> requests_;
  TestServer server_;  // last: stopped before the script goes
};

// Reply body with one choice carrying `content`.
[[nodiscard]] std::string ReplyBody(const std::string& content);

}  // namespace corvanta::testing

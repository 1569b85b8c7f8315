/*
 * Answers chat-completion posts from a queue of scripted replies and logs each one for the test to
 * read back. Other paths and methods get a 404 and touch neither the queue nor the log. Script and
 * requests() take the same mutex as Serve, so a test may call them while a request is being
 * handled.
 */
#include "chat_server.h"

namespace corvanta::testing {

std::string ReplyBody(const std::string& content) {
  nlohmann::json body = {{"id", "cmpl-1"},
                         {"object", "chat.completion"},
                         {"created", 1700000000},
                         {"model", "gpt-4"},
                         {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return body.dump();
}

ChatServer::ChatServer() : server_([this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); }) {}

void ChatServer::Serve(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST" || req.path != "/v1/chat/completions") {
    res.status = 404;
    return;
  }
  Answer answer;
  // With exceptions turned off, malformed JSON parses to a discarded value; contains() is then
  // false below, and the echo reply is just "echo: ".
  Request seen{req.get_header_value("Authorization"), nlohmann::json::parse(req.body, nullptr, false)};
  {
    // Recorded and answered under one lock: the n-th request seen takes the n-th answer.
    std::lock_guard lock(mu_);
    requests_.push_back(seen);
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
  }
  // Waits outside the lock, so other requests can be answered and requests() already lists this
  // one while its answer is held.
  if (answer.hold && !server_.gate().Hold()) return;  // the server is stopping
  if (answer.status == 200 && answer.body.empty()) {
    std::string last;
    if (seen.body.contains("messages") && !seen.body["messages"].empty()) {
      last = seen.body["messages"].back().value("content", "");
    }
    answer.body = ReplyBody("echo: " + last);
  }
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

void ChatServer::Script(Answer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

std::vector<ChatServer::Request> ChatServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace corvanta::testing

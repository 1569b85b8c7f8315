#include "chat_server.h"

#include <httplib.h>

namespace corvanta::testing {

std::string ReplyBody(const std::string& content) {
  nlohmann::json body = {{"id", "cmpl-1"},
                         {"object", "chat.completion"},
                         {"created", 1700000000},
                         {"model", "gpt-4"},
                         {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return body.dump();
}

ChatServer::ChatServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    std::unique_lock lock(mu_);
    Request seen{req.get_header_value("Authorization"), nlohmann::json::parse(req.body, nullptr, false)};
    requests_.push_back(seen);
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    if (answer.hold) {
      const int ticket = holdsIssued_++;
      cv_.wait(lock, [&] { return stopping_ || releases_ > ticket; });
    }
    lock.unlock();
    if (answer.status == 200 && answer.body.empty()) {
      std::string last;
      if (seen.body.contains("messages") && !seen.body["messages"].empty()) {
        last = seen.body["messages"].back().value("content", "");
      }
      answer.body = ReplyBody("echo: " + last);
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
  // One request per connection: a kept-alive connection would hold stop() for its timeout.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ChatServer::~ChatServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string ChatServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ChatServer::Script(Answer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

void ChatServer::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

std::vector<ChatServer::Request> ChatServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace corvanta::testing

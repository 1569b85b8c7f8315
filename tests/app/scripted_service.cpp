#include "app/scripted_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace corvanta::testing {

ScriptedService::ScriptedService(Script script)
    : script_(std::move(script)), server_(std::make_unique<httplib::Server>()) {
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    std::lock_guard lock(mu_);
    ++hits_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get("/login", [this](const httplib::Request&, httplib::Response& res) {
    if (script_.holdLoginPage) Hold();
    res.set_header("Set-Cookie", "visitor=1; Path=/");
    res.set_content("<form method=\"post\"><input type=\"hidden\" name=\"csrf\" value=\"token-1\"></form>",
                    "text/html");
  });
  server_->Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      email_ = req.get_param_value("email");
      password_ = req.get_param_value("password");
    }
    if (script_.holdLogin) Hold();
    res.status = script_.loginStatus;
    if (script_.loginStatus == 303) {
      res.set_header("Set-Cookie", "session=abc; Path=/");
      res.set_header("Location", "/home");
    } else {
      res.set_content(script_.loginBody, "text/html");
    }
  });
  server_->Get("/home", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>Signed in</p>", "text/html");
  });
  server_->Post("/apikeys", [this](const httplib::Request&, httplib::Response& res) {
    res.status = script_.keyStatus;
    res.set_content(script_.keyPage, "text/html");
  });
  // One request per connection: a pooled idle connection would hold up stop() for seconds.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0) << "cannot bind a loopback port";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ScriptedService::~ScriptedService() {
  Release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

int ScriptedService::hits() const {
  std::lock_guard lock(mu_);
  return hits_;
}

void ScriptedService::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool ScriptedService::WaitUntilHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return held_ > 0; });
}

std::string ScriptedService::lastEmail() const {
  std::lock_guard lock(mu_);
  return email_;
}

std::string ScriptedService::lastPassword() const {
  std::lock_guard lock(mu_);
  return password_;
}

void ScriptedService::Hold() {
  std::unique_lock lock(mu_);
  ++held_;
  cv_.notify_all();
  cv_.wait(lock, [this] { return released_; });
}

}  // namespace corvanta::testing

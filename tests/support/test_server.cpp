#include "support/test_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace corvanta::testing {

TestServer::TestServer(Handler handler, std::unique_ptr<httplib::Server> server, bool keepAlive)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()), handler_(std::move(handler)) {
  scheme_ = dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr ? "https" : "http";
  // Enough workers for every connection the concurrency tests keep open at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  server_->set_keep_alive_max_count(keepAlive ? 1000 : 1);
  server_->set_keep_alive_timeout(1);
  // Recorded before the handler runs, so before the client can see the response.
  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(SeenRequest{req.method, req.target, req.body, req.headers, req.remote_port});
    }
    handler_(req, res);
  };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "TestServer: cannot bind a port on 127.0.0.1\n");
    std::abort();
  }
  // The socket already listens, so clients may connect before the accept loop starts.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // httplib ignores stop() until its loop runs: a server handed out before then could never be
  // stopped, and its teardown would wait forever.
  while (!server_->is_running()) {
    if (listenEnded_) {
      std::fprintf(stderr, "TestServer: the server ended before it served\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  gate_.Close();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::URL(const std::string& host) const {
  return scheme_ + "://" + host + ":" + std::to_string(port_);
}

std::vector<SeenRequest> TestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> TestServer::RequestLines() const {
  std::vector<std::string> lines;
  for (const auto& r : Requests()) lines.push_back(r.Line());
  return lines;
}

std::string TokenPage(const std::string& token) {
  return "<html><form><input type=\"hidden\" name=\"csrf\" value=\"" + token + "\"></form></html>";
}

}  // namespace corvanta::testing

#pragma once

#include <string>

namespace corvanta::testing {

// A loopback port that this object keeps bound without listening on it: every connection to it
// is refused, and no other server (a parallel test's included) can take the port meanwhile, as
// it could take a port that was just freed.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace corvanta::testing

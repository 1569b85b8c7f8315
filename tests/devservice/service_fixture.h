#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "dev_service.h"
#include "support/temp_dir.h"

namespace corvanta::devservice::testing {

// A state folder not made yet (the service must make it) in a temporary folder that is removed
// afterwards.
class TempStateDir {
 public:
  TempStateDir() = default;
  TempStateDir(const TempStateDir&) = delete;
  TempStateDir& operator=(const TempStateDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  corvanta::testing::TempDir parent_;
  std::string path_ = parent_.path() + "/state";
};

// The service over HTTPS on a free port, with a state folder of its own unless one is given.
std::unique_ptr<DevService> StartService(const std::string& stateDir);

// A raw client that trusts the service's CA and keeps no cookies: each test says which
// cookies go with each request.
std::unique_ptr<httplib::SSLClient> RawClient(const DevService& service);

// "name=value" of the first Set-Cookie for `name` in `res`, ready for a Cookie header.
std::string SetCookie(const httplib::Result& res, const std::string& name);
// The value of the hidden "csrf" field in `html`.
std::string FormToken(const std::string& html);
// The first "sk-..." in `html`.
std::string PageKey(const std::string& html);

// Walks the web sign-in with the demo account and returns the session cookie.
std::string SignIn(httplib::SSLClient& client);
// Signs in and issues a key.
std::string IssueKey(httplib::SSLClient& client);

}  // namespace corvanta::devservice::testing

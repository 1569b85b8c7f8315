/*
 * Answers requests by method and path from a script that stays constant for the service's life.
 * Requests the script holds wait at the server's gate. The submitted login fields are kept under a
 * mutex, so a test can read them while the server handles requests.
 */
#include "app/scripted_service.h"

namespace corvanta::testing {

ScriptedService::ScriptedService(Script script)
    : script_(std::move(script)),
      server_([this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); }) {}

void ScriptedService::Serve(const httplib::Request& req, httplib::Response& res) {
  const std::string line = req.method + " " + req.path;
  if (line == "GET /login") {
    if (script_.holdLoginPage && !server_.gate().Hold()) return;
    res.set_header("Set-Cookie", "visitor=1; Path=/");
    res.set_content("<form method=\"post\"><input type=\"hidden\" name=\"csrf\" value=\"token-1\"></form>",
                    "text/html");
  } else if (line == "POST /login") {
    {
      // Stored before the hold, so the fields can be read while the request waits. The lock ends
      // with this block; kept through Hold(), it would block those readers.
      std::lock_guard lock(mu_);
      email_ = req.get_param_value("email");
      password_ = req.get_param_value("password");
    }
    if (script_.holdLogin && !server_.gate().Hold()) return;
    res.status = script_.loginStatus;
    if (script_.loginStatus == 303) {
      res.set_header("Set-Cookie", "session=abc; Path=/");
      res.set_header("Location", "/home");
    } else {
      res.set_content(script_.loginBody, "text/html");
    }
  } else if (line == "GET /home") {
    res.set_content("<p>Signed in</p>", "text/html");
  } else if (line == "POST /apikeys") {
    res.status = script_.keyStatus;
    res.set_content(script_.keyPage, "text/html");
  } else {
    res.status = 404;
  }
}

std::string ScriptedService::lastEmail() const {
  std::lock_guard lock(mu_);
  return email_;
}

std::string ScriptedService::lastPassword() const {
  std::lock_guard lock(mu_);
  return password_;
}

}  // namespace corvanta::testing

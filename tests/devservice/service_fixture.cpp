/*
 * Starts the service for the tests and drives its web pages over verified HTTPS up to an issued
 * key. IssueKey calls SignIn, which posts the login form and yields the session cookie; both carry
 * cookies and form tokens from one response into the next request by hand. The helpers that
 * extract a value return an empty string when they find none.
 */
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvanta::devservice::testing {

std::unique_ptr<DevService> StartService(const std::string& stateDir) {
  ServiceOptions options;
  options.stateDir = stateDir;
  // Port 0 lets the system choose a free port; RawClient asks the service which one it got.
  options.port = 0;
  auto service = DevService::Start(options);
  if (!service) {
    ADD_FAILURE() << "service did not start: " << service.error().message();
    return nullptr;
  }
  return std::move(*service);
}

std::unique_ptr<httplib::SSLClient> RawClient(const DevService& service) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service.port());
  client->set_ca_cert_path(service.caFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

std::string SetCookie(const httplib::Result& res, const std::string& name) {
  if (!res) return {};
  const std::size_t count = res->get_header_value_count("Set-Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = res->get_header_value("Set-Cookie", i);
    // The "=" keeps a longer cookie name from matching. Attributes are cut off, so "cv_pre=abc;
    // Path=/" becomes "cv_pre=abc", ready for a Cookie header; without a ';' the whole header is
    // returned.
    if (header.starts_with(name + "=")) return header.substr(0, header.find(';'));
  }
  return {};
}

std::string FormToken(const std::string& html) {
  static const std::regex pattern(R"re(name="csrf"\s+value="([^"]+)")re");
  std::smatch m;
  return std::regex_search(html, m, pattern) ? m[1].str() : std::string();
}

std::string PageKey(const std::string& html) {
  static const std::regex pattern("sk-[A-Za-z0-9]+");
  std::smatch m;
  return std::regex_search(html, m, pattern) ? m[0].str() : std::string();
}

std::string SignIn(httplib::SSLClient& client) {
  auto page = client.Get("/login");
  if (!page) return {};
  const std::string pending = SetCookie(page, "cv_pre");
  const std::string body = "csrf=" + FormToken(page->body) + "&email=demo%40corvanta.test&password=corvanta-demo";
  auto login = client.Post("/login", {{"Cookie", pending}}, body, "application/x-www-form-urlencoded");
  EXPECT_TRUE(login && login->status == 303);
  return SetCookie(login, "cv_session");
}

std::string IssueKey(httplib::SSLClient& client) {
  const std::string session = SignIn(client);
  // Fetched again with the session cookie, this page supplies the token for the key request; the
  // one used for signing in is not reused.
  auto page = client.Get("/login", {{"Cookie", session}});
  if (!page) return {};
  auto issued = client.Post("/apikeys", {{"Cookie", session}}, "csrf=" + FormToken(page->body),
                            "application/x-www-form-urlencoded");
  if (!issued || issued->status != 200) return {};
  return PageKey(issued->body);
}

}  // namespace corvanta::devservice::testing

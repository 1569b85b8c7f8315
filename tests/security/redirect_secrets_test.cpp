// What a redirect may take along. Sign-in cookies stay with the service: a hop to another host
// carries none, a subdomain gets only what the service scoped to its whole domain, and a cookie
// that another host tries to set for the service's domain never comes back to the service. The
// API key goes only to the first request's scheme, port and host (or a subdomain of it), and no
// hop ever goes from https to http, so neither the key, nor the password, nor a cookie marked
// Secure, nor a conversation travels in clear text because of a redirect.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/auth_client.h"
#include "api/chat_client.h"
#include "api/http_testing.h"
#include "support/raw_http_server.h"
#include "support/scoped_env.h"
#include "support/test_server.h"
#include "test_tls.h"

namespace corvanta::testing {
namespace {

// "b=2; a=1" as "a=1; b=2": the order of cookies in the header is the jar's business.
std::string SortedCookies(const std::string& header) {
  std::vector<std::string> pairs;
  for (std::size_t start = 0; start < header.size();) {
    std::size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    pairs.push_back(header.substr(start, end - start));
    start = end + 2;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& p : pairs) out += (out.empty() ? "" : "; ") + p;
  return out;
}

struct Seen {
  std::string host;
  std::string line;
  std::string cookie;
  std::string authorization;
};

TEST(RedirectSecretsTest, SignInCookiesNeverReachAnotherHost) {
  std::mutex mu;
  std::vector<Seen> seen;
  RawHTTPServer server([&](const RawRequest& req, RawConnection& out) {
    const std::string host = req.Header("Host").substr(0, req.Header("Host").find(':'));
    {
      std::lock_guard lock(mu);
      seen.push_back(
          {host, req.method + " " + req.target, SortedCookies(req.Header("Cookie")), req.Header("Authorization")});
    }
    const std::string key = host + " " + req.method + " " + req.target;
    const std::string base = req.Header("Host").substr(host.size());  // ":<port>"
    if (key == "service.test GET /login") {
      out.Respond(200, R"(<input name="csrf" value="tok">)",
                  "Set-Cookie: sid=s3cret; Path=/\r\nSet-Cookie: wide=w1; Domain=service.test; Path=/\r\n");
    } else if (key == "service.test POST /login") {
      out.Respond(303, "", "Location: http://other.test" + base + "/landing\r\n");
    } else if (key == "other.test GET /landing") {
      out.Respond(302, "",
                  "Location: http://sub.service.test" + base +
                      "/home\r\n"
                      "Set-Cookie: evil=1; Domain=service.test; Path=/\r\n");
    } else if (key == "sub.service.test GET /home") {
      out.Respond(200, "welcome");
    } else if (key == "service.test POST /apikeys") {
      out.Respond(307, "", "Location: http://other.test" + base + "/keys\r\n");
    } else if (key == "other.test POST /keys") {
      out.Respond(200, "<code>sk-Issued42</code>");
    } else {
      out.Respond(404, "unexpected " + key);
    }
  });
  const std::string port = std::to_string(server.port());
  api::SetResolveOverridesForTesting({"service.test:" + port + ":127.0.0.1", "sub.service.test:" + port + ":127.0.0.1",
                                      "other.test:" + port + ":127.0.0.1"});
  auto key = api::NewAuthClient("http://service.test:" + port)->LoginAndGetAPIKey("me@example.com", "pw");
  api::SetResolveOverridesForTesting({});
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "sk-Issued42");

  std::lock_guard lock(mu);
  std::vector<std::string> lines;
  for (const auto& s : seen) lines.push_back(s.host + " " + s.line + " [" + s.cookie + "]");
  // The jar sends host-only cookies to their host alone and domain cookies to the domain and
  // its subdomains; what another host set for the service's domain was refused.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "service.test GET /login []",
                       "service.test POST /login [sid=s3cret; wide=w1]",
                       "other.test GET /landing []",
                       "sub.service.test GET /home [wide=w1]",
                       "service.test GET /login [sid=s3cret; wide=w1]",
                       "service.test POST /apikeys [sid=s3cret; wide=w1]",
                       "other.test POST /keys []",
                   }));
  for (const auto& s : seen) EXPECT_EQ(s.authorization, "") << s.line;
}

// Two plain and two TLS servers on loopback, all reachable under three names: the service's
// host, a subdomain of it and another host.
class FourServers {
 public:
  explicit FourServers(
      const std::function<void(const std::string& server, const httplib::Request&, httplib::Response&)>& handle)
      : pki_({"api.test", "sub.api.test", "other.test"}),
        trust_("SSL_CERT_FILE", pki_.caFile()),
        httpA_([handle](const httplib::Request& q, httplib::Response& r) { handle("httpA", q, r); }),
        httpB_([handle](const httplib::Request& q, httplib::Response& r) { handle("httpB", q, r); }),
        httpsA_([handle](const httplib::Request& q, httplib::Response& r) { handle("httpsA", q, r); },
                pki_.NewServer()),
        httpsB_([handle](const httplib::Request& q, httplib::Response& r) { handle("httpsB", q, r); },
                pki_.NewServer()) {
    std::vector<std::string> entries;
    for (const auto* server : {&httpA_, &httpB_, &httpsA_, &httpsB_}) {
      for (const char* host : {"api.test", "sub.api.test", "other.test"}) {
        entries.push_back(std::string(host) + ":" + std::to_string(server->port()) + ":127.0.0.1");
      }
    }
    api::SetResolveOverridesForTesting(entries);
  }
  ~FourServers() { api::SetResolveOverridesForTesting({}); }

  // "<scheme>://<host>:<port>" of a server by name.
  [[nodiscard]] std::string URL(const std::string& server, const std::string& host) const {
    return Server(server).URL(host);
  }
  [[nodiscard]] const TestServer& Server(const std::string& name) const {
    if (name == "httpA") return httpA_;
    if (name == "httpB") return httpB_;
    if (name == "httpsA") return httpsA_;
    return httpsB_;
  }

 private:
  TestPKI pki_;
  ScopedEnv trust_;
  TestServer httpA_, httpB_, httpsA_, httpsB_;
};

struct Address {
  std::string server;  // httpA, httpB (plain), httpsA, httpsB (TLS)
  std::string host;    // api.test, sub.api.test, other.test
};

// One redirect of a chat call, in every redirect status: where the key, the body and the
// Referer went, or that the hop was refused.
TEST(RedirectSecretsTest, WhatEachHopOfAChatCallCarries) {
  struct Hop {
    const char* name;
    Address from;
    Address to;
    bool keyGoesAlong;  // false: Authorization dropped
    bool refused;       // https to http
    bool thenHome;      // the target sends the call back to where it started
  };
  const Hop hops[] = {
      {"same origin", {"httpsA", "api.test"}, {"httpsA", "api.test"}, true, false, false},
      {"subdomain", {"httpsA", "api.test"}, {"httpsA", "sub.api.test"}, true, false, false},
      {"other host", {"httpsA", "api.test"}, {"httpsA", "other.test"}, false, false, false},
      {"other port, then back: the key stays dropped",
       {"httpsA", "api.test"},
       {"httpsB", "api.test"},
       false,
       false,
       true},
      {"https to http, same host", {"httpsA", "api.test"}, {"httpA", "api.test"}, false, true, false},
      {"https to http, other host", {"httpsA", "api.test"}, {"httpB", "other.test"}, false, true, false},
      {"plain, same origin", {"httpA", "api.test"}, {"httpA", "api.test"}, true, false, false},
      {"plain, subdomain", {"httpA", "api.test"}, {"httpA", "sub.api.test"}, true, false, false},
      {"plain, other port", {"httpA", "api.test"}, {"httpB", "api.test"}, false, false, false},
      {"plain, other host", {"httpA", "api.test"}, {"httpA", "other.test"}, false, false, false},
      {"http to https: other scheme and port", {"httpA", "api.test"}, {"httpsA", "api.test"}, false, false, false},
  };
  const int statuses[] = {301, 302, 303, 307, 308};

  // Paths carry the case: /start/<n>/v1/chat/completions redirects to /land/<n>, which answers
  // (or, for thenHome, redirects to /home/<n> at the starting address, which answers).
  std::map<std::string, std::pair<int, std::string>> redirects;  // path -> status, target
  std::mutex mu;
  FourServers servers([&](const std::string&, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    if (const auto it = redirects.find(req.path); it != redirects.end()) {
      res.status = it->second.first;
      res.set_header("Location", it->second.second);
      return;
    }
    res.set_content(R"({"choices":[{"message":{"content":"landed"}}]})", "application/json");
  });

  const api::ChatRequest request{"gpt-4", {{"user", "a conversation"}}, false};
  const std::string requestBody = *api::EncodeChatRequest(request);
  int n = 0;
  for (const Hop& hop : hops) {
    for (const int status : statuses) {
      ++n;
      SCOPED_TRACE(std::string(hop.name) + ", " + std::to_string(status));
      const std::string id = std::to_string(n);
      const std::string from = servers.URL(hop.from.server, hop.from.host);
      const std::string to = servers.URL(hop.to.server, hop.to.host);
      {
        std::lock_guard lock(mu);
        redirects["/start/" + id + "/v1/chat/completions"] = {status, to + "/land/" + id};
        if (hop.thenHome) redirects["/land/" + id] = {status, from + "/home/" + id};
      }
      auto reply = api::SendChatRequest(from + "/start/" + id, "sk-secret", request);

      std::vector<SeenRequest> landed;
      for (const char* server : {"httpA", "httpB", "httpsA", "httpsB"}) {
        for (const auto& r : servers.Server(server).Requests()) {
          if (r.path == "/land/" + id || r.path == "/home/" + id) landed.push_back(r);
        }
      }
      if (hop.refused) {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().message(), "Post \"" + to + "/land/" + id + "\": redirect from https to http refused");
        EXPECT_TRUE(reply.error().Is(ErrorDomain::kCurl, CURLE_UNSUPPORTED_PROTOCOL));
        EXPECT_TRUE(landed.empty()) << "the refused hop reached its target";
        continue;
      }
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      ASSERT_EQ(landed.size(), hop.thenHome ? 2u : 1u);
      const bool again = status == 307 || status == 308;
      for (const auto& r : landed) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.method, again ? "POST" : "GET");
        EXPECT_EQ(r.body, again ? requestBody : "");
        EXPECT_EQ(r.Header("Authorization"), hop.keyGoesAlong ? "Bearer sk-secret" : "");
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
      }
      for (const auto& r : landed) {
        const bool home = r.path.starts_with("/home/");
        EXPECT_EQ(r.Header("Referer"), home ? to + "/land/" + id : from + "/start/" + id + "/v1/chat/completions");
      }
    }
  }
}

// The login form holds the password: a redirect from the https service to http is refused
// whatever its status, so neither the password (307, 308) nor the session cookies (any status)
// go out in clear text, and nothing reaches the http address.
TEST(RedirectSecretsTest, LoginRedirectedToHTTPIsRefused) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::string plainLogin;
    FourServers servers([&](const std::string& server, const httplib::Request& req, httplib::Response& res) {
      if (server == "httpsA" && req.method == "GET") {
        res.set_header("Set-Cookie", "sid=s3cret; Path=/");
        res.set_content(R"(<input name="csrf" value="tok">)", "text/html");
      } else if (server == "httpsA" && req.method == "POST") {
        res.status = status;
        res.set_header("Location", plainLogin);
      } else {
        res.set_content("welcome", "text/html");
      }
    });
    plainLogin = servers.URL("httpA", "api.test") + "/login";
    auto key = api::NewAuthClient(servers.URL("httpsA", "api.test"))->LoginAndGetAPIKey("me@example.com", "hunter2");
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), "登录失败: Post \"" + plainLogin + "\": redirect from https to http refused");
    EXPECT_TRUE(servers.Server("httpA").Requests().empty());
  }
}

// A service reached over http that signs in over https: the cookie it marks Secure goes back to
// it over https only, while its other cookies go everywhere on its host.
TEST(RedirectSecretsTest, SecureCookiesNeverGoToHTTP) {
  std::string secureLogin;
  FourServers servers([&](const std::string& server, const httplib::Request& req, httplib::Response& res) {
    const std::string key = server + " " + req.method + " " + req.path;
    if (key == "httpA GET /login") {
      res.status = 302;
      res.set_header("Location", secureLogin);
    } else if (key == "httpsA GET /login") {
      res.set_header("Set-Cookie", "sec=s3cret; Secure; Path=/");
      res.set_header("Set-Cookie", "plain=1; Path=/");
      res.set_content(R"(<input name="csrf" value="tok">)", "text/html");
    } else if (key == "httpA POST /login") {
      res.set_content("ok", "text/html");
    } else if (key == "httpA POST /apikeys") {
      res.set_content("<code>sk-Issued42</code>", "text/html");
    } else {
      res.status = 404;
    }
  });
  secureLogin = servers.URL("httpsA", "api.test") + "/login";
  auto key = api::NewAuthClient(servers.URL("httpA", "api.test"))->LoginAndGetAPIKey("me@example.com", "pw");
  ASSERT_TRUE(key.has_value()) << key.error().message();

  std::vector<std::string> seen;
  for (const char* server : {"httpA", "httpsA"}) {
    for (const auto& r : servers.Server(server).Requests()) {
      seen.push_back(std::string(server) + " " + r.Line() + " [" + SortedCookies(r.Header("Cookie")) + "]");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "httpA GET /login []",
                      "httpA POST /login [plain=1]",
                      "httpA GET /login [plain=1]",
                      "httpA POST /apikeys [plain=1]",
                      "httpsA GET /login []",
                      "httpsA GET /login [plain=1; sec=s3cret]",
                  }));
}

}  // namespace
}  // namespace corvanta::testing

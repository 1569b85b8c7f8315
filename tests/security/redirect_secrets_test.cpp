// Sign-in cookies stay with the service through redirects: a hop to another host carries none,
// a subdomain gets only what the service scoped to its whole domain, and a cookie that another
// host tries to set for the service's domain never comes back to the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "api/auth_client.h"
#include "api/http_testing.h"
#include "fault/loopback_server.h"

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
  LoopbackServer server([&](const RawRequest& req, RawConnection& out) {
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

}  // namespace
}  // namespace corvanta::testing

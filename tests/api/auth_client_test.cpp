// Sign-in against a scripted service on loopback: every status branch of the four steps,
// the redirect rules that shape them, the cookie jar and the attempt's deadline.
#include "api/auth_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>

#include "support/raw_http_server.h"
#include "support/refusing_port.h"
#include "support/test_server.h"

namespace corvanta::api {
namespace {

using testing::CallWithHangBound;
using testing::Handler;
using testing::RawConnection;
using testing::RawHTTPServer;
using testing::RawRequest;
using testing::RefusingPort;
using testing::ResponseHead;
using testing::TestServer;
using testing::TokenPage;
using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

// Routes "METHOD /path" to a scripted answer; anything else is a 404 the case did not expect.
Handler Service(std::map<std::string, Route> routes) {
  // The routes are moved into the handler, which then owns them; a case may pass a temporary map
  // and need not keep it alive.
  return [routes = std::move(routes)](const httplib::Request& req, httplib::Response& res) {
    // The key is the method and the path joined by one space, so "GET /login" and "POST /login"
    // are separate routes.
    const auto it = routes.find(req.method + " " + req.path);
    if (it == routes.end()) {
      res.status = 404;
      // The steps that put the body into their error thereby name the stray request in the
      // message; the recorded request list shows it in any case.
      res.set_content("unexpected " + req.method + " " + req.path, "text/plain");
      return;
    }
    it->second(req, res);
  };
}

// The body is captured by value, so one Route can be copied into many cases and answer the same
// way each time.
Route Page(int status, std::string body) {
  return [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/html");
  };
}

// Answers each request with the next page of the list; the last one repeats.
Route Pages(std::vector<Route> pages) {
  // The position is shared, not copied: std::function copies its target, and each copy of the
  // route must go on where the last one stopped.
  auto next = std::make_shared<std::size_t>(0);
  return [pages = std::move(pages), next](const httplib::Request& req, httplib::Response& res) {
    // With two pages, the first request gets page 0, the second page 1 and a third page 1 again.
    // The list must not be empty, since size() - 1 would wrap around.
    pages[std::min(*next, pages.size() - 1)](req, res);
    ++*next;
  };
}

// A redirect status with a "Location:" header that holds nothing.
Route EmptyLocation(int status) {
  return [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // The header is present with an empty value, which is a different answer from Redirect(status,
    // ""), where the header is missing.
    res.set_header("Location", "");
    res.set_content("moving", "text/plain");
  };
}

Route Redirect(int status, std::string location) {
  return [status, location](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // An empty location leaves the header out, giving a redirect status with nothing to follow.
    if (!location.empty()) res.set_header("Location", location);
    res.set_content("moving", "text/plain");
  };
}

// Serves both token fetches of an attempt, as the same route answers GET /login before the login
// and again before the key is issued.
const Route kTokenPage = Page(200, TokenPage("tok"));
// The key ends at the '<' of the closing tag, so the cases expect exactly "sk-Key123abc".
const Route kKeyPage = Page(200, "<p>Your new key: <code>sk-Key123abc</code></p>");

// One scripted service and the outcome it must lead to. A case fills in either wantKey or
// wantError; wantRequests lists every request in order, followed redirects included.
struct AuthCase {
  std::string name;
  std::map<std::string, Route> routes;
  std::string wantKey;    // empty when the attempt must fail
  std::string wantError;  // exact message; "{base}" stands for the server's address
  std::vector<std::string> wantRequests;
};

// The login page is fetched twice because each form needs a token of its own: one for the sign-in,
// one for the key request.
const std::vector<std::string> kFourSteps = {"GET /login", "POST /login", "GET /login", "POST /apikeys"};

std::vector<AuthCase> AuthCases() {
  // The expected list has 13 entries: three to get signed in with a second token, then ten posts.
  // The first post counts towards the ten, so nine redirects are followed and the tenth is
  // refused.
  std::vector<std::string> loop = {"GET /login", "POST /login", "GET /login"};
  for (int i = 0; i < 10; ++i) loop.push_back("POST /apikeys");
  // The cases pin down what each step accepts. A token is taken from a page of any tested status,
  // even 500 or 403. The login passes on 200 or 303, blames the credentials on 401 and otherwise
  // reports status and body. Issuing the key needs exactly 200. After 302 and 303 the follow-up is
  // a GET, while 307 and 308 repeat the POST.
  return {
      {"signs in and takes the key",
       {{"GET /login", kTokenPage}, {"POST /login", Redirect(303, "")}, {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       kFourSteps},
      {"login 303 with an empty Location is the final answer",
       {{"GET /login", kTokenPage}, {"POST /login", EmptyLocation(303)}, {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       kFourSteps},
      {"login 302 with an empty Location is judged by its status",
       {{"GET /login", kTokenPage}, {"POST /login", EmptyLocation(302)}},
       "",
       "登录失败: 登录失败 (状态码 302): moving",
       {"GET /login", "POST /login"}},
      {"takes the token from a 500 page",
       {{"GET /login", Page(500, TokenPage("tok"))}, {"POST /login", Page(200, "ok")}, {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       kFourSteps},
      {"login page without a token",
       {{"GET /login", Page(200, "<html>maintenance</html>")}},
       "",
       "获取CSRF令牌失败: 未找到CSRF令牌",
       {"GET /login"}},
      {"login answered 401",
       {{"GET /login", kTokenPage}, {"POST /login", Page(401, "denied")}},
       "",
       "登录失败: 邮箱或密码错误",
       {"GET /login", "POST /login"}},
      {"login answered 500 keeps the whole body",
       {{"GET /login", kTokenPage}, {"POST /login", Page(500, "<h1>down</h1>\nline 2")}},
       "",
       "登录失败: 登录失败 (状态码 500): <h1>down</h1>\nline 2",
       {"GET /login", "POST /login"}},
      {"login answered 200 with a wrong-password page goes on",
       {{"GET /login", kTokenPage}, {"POST /login", Page(200, "wrong password")}, {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       kFourSteps},
      {"login 303 followed to a 200 page",
       {{"GET /login", kTokenPage},
        {"POST /login", Redirect(303, "/dashboard")},
        {"GET /dashboard", Page(200, "hello")},
        {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       {"GET /login", "POST /login", "GET /dashboard", "GET /login", "POST /apikeys"}},
      {"login 302 followed with GET, whose 401 decides",
       {{"GET /login", kTokenPage}, {"POST /login", Redirect(302, "/dashboard")}, {"GET /dashboard", Page(401, "")}},
       "",
       "登录失败: 邮箱或密码错误",
       {"GET /login", "POST /login", "GET /dashboard"}},
      {"login redirected to a failing page",
       {{"GET /login", kTokenPage}, {"POST /login", Redirect(303, "/dashboard")}, {"GET /dashboard", Page(502, "bad")}},
       "",
       "登录失败: 登录失败 (状态码 502): bad",
       {"GET /login", "POST /login", "GET /dashboard"}},
      {"second token missing",
       {{"GET /login", Pages({kTokenPage, Page(200, "already signed in")})}, {"POST /login", Page(200, "ok")}},
       "",
       "获取API密钥CSRF令牌失败: 未找到CSRF令牌",
       {"GET /login", "POST /login", "GET /login"}},
      {"second token fetch redirected, token taken where the chain ends",
       {{"GET /login", Pages({kTokenPage, Redirect(302, "/account")})},
        {"GET /account", Page(403, TokenPage("tok2"))},
        {"POST /login", Page(200, "ok")},
        {"POST /apikeys", kKeyPage}},
       "sk-Key123abc",
       "",
       {"GET /login", "POST /login", "GET /login", "GET /account", "POST /apikeys"}},
      {"key issuance answered 201",
       {{"GET /login", kTokenPage}, {"POST /login", Page(200, "ok")}, {"POST /apikeys", Page(201, "created")}},
       "",
       "生成API密钥失败: 生成API密钥失败 (状态码 201): created",
       kFourSteps},
      {"key page without a key",
       {{"GET /login", kTokenPage}, {"POST /login", Page(200, "ok")}, {"POST /apikeys", Page(200, "sk- none")}},
       "",
       "生成API密钥失败: 未找到API密钥",
       kFourSteps},
      {"key page reached through 303",
       {{"GET /login", kTokenPage},
        {"POST /login", Page(200, "ok")},
        {"POST /apikeys", Redirect(303, "/keys")},
        {"GET /keys", kKeyPage}},
       "sk-Key123abc",
       "",
       {"GET /login", "POST /login", "GET /login", "POST /apikeys", "GET /keys"}},
      {"key page behind a redirect must answer 200",
       {{"GET /login", kTokenPage},
        {"POST /login", Page(200, "ok")},
        {"POST /apikeys", Redirect(308, "/keys")},
        {"POST /keys", Page(404, "gone sk-notThisOne")}},
       "",
       "生成API密钥失败: 生成API密钥失败 (状态码 404): gone sk-notThisOne",
       {"GET /login", "POST /login", "GET /login", "POST /apikeys", "POST /keys"}},
      {"redirect loop at key issuance stops after ten requests",
       {{"GET /login", kTokenPage}, {"POST /login", Page(200, "ok")}, {"POST /apikeys", Redirect(307, "/apikeys")}},
       "",
       "生成API密钥失败: Post \"{base}/apikeys\": stopped after 10 redirects",
       loop},
  };
}

std::string ReplaceBase(std::string text, const std::string& base) {
  // Only the first marker is replaced, and 6 is its length. A text without a marker comes back
  // unchanged, so messages that hold no address can pass through here too.
  const auto at = text.find("{base}");
  if (at != std::string::npos) text.replace(at, 6, base);
  return text;
}

TEST(AuthClientTest, StatusBranchesOfEveryStep) {
  for (auto& c : AuthCases()) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps its request record and the position of any Pages route
    // from carrying over.
    TestServer server(Service(c.routes));
    auto result = NewAuthClient(server.URL())->LoginAndGetAPIKey("me@example.com", "secret");
    if (c.wantKey.empty()) {
      // This guards the error() calls below, which need a failed result. An ASSERT returns from
      // the whole test, so the cases after a failing one are not run.
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().message(), ReplaceBase(c.wantError, server.URL()));
      ASSERT_NE(result.error().cause(), nullptr);  // the step's error stays inspectable
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, c.wantKey);
    }
    // Checked after failures too: an attempt must stop at the step that failed. A login answered
    // 401, for example, may not be followed by a second token fetch.
    EXPECT_EQ(server.RequestLines(), c.wantRequests);
  }
}

std::string Chunk(std::string_view data) {
  char size[32];
  // The chunk size is written in hexadecimal, so 4096 bytes of data start with "1000". Empty data
  // would give a size of 0, which ends a chunked body instead of extending it.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// Sends a whole response and keeps the connection open for the next request.
bool Whole(RawConnection& out, int status, std::string_view body) {
  out.Send(ResponseHead(status, body.size()) + std::string(body));
  return true;
}

// The answer to the login POST counts by its status alone when it is 200 or 303 (and a redirect
// that is followed by its Location alone): its body is never read, so one that stalls or never
// ends does not hold up the attempt, and the connection it was left on is not used again.
TEST(AuthClientTest, LoginAnswerBodyIsNotRead) {
  struct Case {
    const char* name;
    // The returned value tells the server what to do with the connection afterwards: true keeps it
    // open, false closes it.
    std::function<bool(RawConnection&)> loginAnswer;
    std::vector<std::string> wantRequests;
  };
  const Case cases[] = {
      {"303 without Location, body stalls",
       [](RawConnection& out) {
         // Seven of the 1000 declared bytes are sent and the connection stays open, so a client
         // that reads the body waits for the rest.
         out.Send(ResponseHead(303, 1000) + "partial");
         return true;
       },
       kFourSteps},
      {"200, body without end",
       [](RawConnection& out) {
         out.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         // No chunk of size 0 is ever sent, so the body has no end that a reader could reach.
         out.SendForever(Chunk(std::string(4096, 'x')));
         return false;
       },
       kFourSteps},
      {"303 to a page, the 303's body stalls",
       [](RawConnection& out) {
         // The redirect target is known from the head alone; the client must move on to /home with
         // 994 bytes of the body still outstanding.
         out.Send(ResponseHead(303, 1000, "Location: /home\r\n") + "moving");
         return true;
       },
       {"GET /login", "POST /login", "GET /home", "GET /login", "POST /apikeys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is captured by reference, which holds because the server is destroyed at the end of
    // each loop pass, before the case is.
    RawHTTPServer server([&c](const RawRequest& req, RawConnection& out) {
      if (req.Line() == "POST /login") return c.loginAnswer(out);
      if (req.Line() == "GET /login") return Whole(out, 200, TokenPage("tok"));
      if (req.Line() == "GET /home") return Whole(out, 200, "welcome");
      if (req.Line() == "POST /apikeys") return Whole(out, 200, "<code>sk-Key123abc</code>");
      return Whole(out, 404, "unexpected " + req.Line());
    });
    bool hung = false;
    // The bound turns a client that does read the body into a failed expectation rather than a
    // test that never ends.
    auto result = CallWithHangBound(
        server, [&] { return NewAuthClient(server.URL())->LoginAndGetAPIKey("me@example.com", "secret"); }, hung);
    // Checked before the result, so that a hang is reported as the cause even when the attempt
    // then fails and the next line ends the test.
    EXPECT_FALSE(hung) << "the attempt waited for the body of the login answer";
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, "sk-Key123abc");
    const auto seen = server.Requests();
    // An ASSERT, because the indexes below rely on the count: seen[1] is the login POST and
    // seen[2] the request right after it, GET /login or GET /home.
    ASSERT_EQ(server.RequestLines(), c.wantRequests);
    EXPECT_NE(seen[2].connection, seen[1].connection) << "a connection left mid-body was used again";
  }
}

// The key page breaks off inside the key: the declared length never arrives, so the page could
// not be read and nothing that looks like a key in it counts.
TEST(AuthClientTest, KeyPageCutOffInsideTheKeyGivesNoKey) {
  RawHTTPServer server([](const RawRequest& req, RawConnection& out) {
    if (req.Line() == "GET /login") return Whole(out, 200, TokenPage("tok"));
    if (req.Line() == "POST /login") return Whole(out, 200, "ok");
    // The head declares 200 bytes and 31 are sent. What arrived ends in "sk-Key12", which would
    // pass for a shorter key if the partial page were searched.
    out.Send(ResponseHead(200, 200) + "<p>Your new key: <code>sk-Key12");
    return false;  // closes the connection
  });
  auto result = NewAuthClient(server.URL())->LoginAndGetAPIKey("me@example.com", "secret");
  ASSERT_FALSE(result.has_value()) << *result;
  // Only the start of the message is compared, since the rest is the transport's own wording; the
  // error code is checked separately below.
  EXPECT_TRUE(result.error().message().starts_with("生成API密钥失败: Post \"" + server.URL() + "/apikeys\": "))
      << result.error().message();
  EXPECT_TRUE(result.error().Is(ErrorDomain::kCurl, CURLE_PARTIAL_FILE)) << result.error().message();
  EXPECT_EQ(server.RequestLines(), kFourSteps);
}

TEST(AuthClientTest, RedirectLimitKeepsTheTransportErrorAsCause) {
  // The login page redirects to itself, so the limit is reached in the very first step, here with
  // GET requests.
  TestServer server(Service({{"GET /login", Redirect(302, "/login")}}));
  auto result = NewAuthClient(server.URL())->LoginAndGetAPIKey("a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "获取CSRF令牌失败: Get \"" + server.URL() + "/login\": stopped after 10 redirects");
  // The message carries the limit's own wording, yet curl's code must still be found through the
  // error, so callers can test for it without parsing text.
  EXPECT_TRUE(result.error().Is(ErrorDomain::kCurl, CURLE_TOO_MANY_REDIRECTS));
  // The first request counts as one of the ten: nine redirects are followed and the tenth answer
  // ends the attempt.
  EXPECT_EQ(server.Requests().size(), 10u);
}

TEST(AuthClientTest, UnreachableServiceNamesTheAddress) {
  const RefusingPort closed;  // nothing listens there, and no other test can start to
  const std::string base = closed.URL();
  auto result = NewAuthClient(base)->LoginAndGetAPIKey("a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("获取CSRF令牌失败: Get \"" + base + "/login\": "))
      << result.error().message();
  EXPECT_TRUE(result.error().Is(ErrorDomain::kCurl, CURLE_COULDNT_CONNECT));
}

TEST(AuthClientTest, MalformedBaseURLFailsBeforeAnyRequest) {
  // The space makes the host name invalid, so the address is refused while the first request is
  // being set up.
  auto result = NewAuthClient("http://bad host")->LoginAndGetAPIKey("a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("获取CSRF令牌失败: Get \"http://bad host/login\": "))
      << result.error().message();
  // Only the domain is compared, which leaves open the code curl chooses for such an address.
  EXPECT_EQ(result.error().cause()->domain(), ErrorDomain::kCurl);
}

// The jar carries the cookies of every response, redirect responses included, to every later
// request of the attempt, and a new attempt starts empty. Forms go out encoded byte for byte.
TEST(AuthClientTest, CookiesAndFormsAcrossTheAttempt) {
  TestServer server(Service({
      {"GET /login",
       [](const httplib::Request&, httplib::Response& res) {
         // Set on a plain page, while the session cookie below comes with a redirect response; the
         // jar has to pick up both.
         res.set_header("Set-Cookie", "pre=1; Path=/");
         res.set_content(TokenPage("a&amp;b"), "text/html");
       }},
      {"POST /login",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 303;
         res.set_header("Location", "/dashboard");
         res.set_header("Set-Cookie", "session=s3cr3t; Path=/; HttpOnly");
       }},
      {"GET /dashboard", Page(200, "welcome")},
      {"POST /apikeys", kKeyPage},
  }));
  const std::string base = server.URL();
  // The address and password hold characters with a meaning in form encoding, plus one outside
  // ASCII, to show that each value survives intact.
  auto result = NewAuthClient(base)->LoginAndGetAPIKey("me+you@example.com", "p&= +密");
  ASSERT_TRUE(result.has_value()) << result.error().message();

  const auto seen = server.Requests();
  // The five requests are the token page, the login, the dashboard, the second token page and the
  // key request, at indexes 0 to 4 below.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[0].Has("Cookie"));
  EXPECT_EQ(seen[1].Header("Cookie"), "pre=1");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The token goes out as it stands in the page, its entity undecoded: '&' becomes %26 and ';'
  // becomes %3B. In the password the space becomes '+', a real '+' becomes %2B, and the last
  // character is sent as its three UTF-8 bytes.
  EXPECT_EQ(seen[1].body, "csrf=a%26amp%3Bb&email=me%2Byou%40example.com&password=p%26%3D+%2B%E5%AF%86");
  EXPECT_EQ(seen[1].Header("Content-Length"), std::to_string(seen[1].body.size()));
  // The 303 follow-up: a GET without a body, with the cookie the 303 just set and the first
  // request's own header, and the previous address as Referer.
  EXPECT_EQ(seen[2].Line(), "GET /dashboard");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_EQ(seen[2].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].Header("Referer"), base + "/login");
  // The session cookie is searched for within the header, as the jar also holds "pre=1" and may
  // send both. Index 2 is the first request after the response that set it.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    EXPECT_NE(seen[i].Header("Cookie").find("session=s3cr3t"), std::string::npos) << seen[i].Line();
  }
  // The key form carries the token alone; email and password are not sent a second time.
  EXPECT_EQ(seen[4].body, "csrf=a%26amp%3Bb");

  // A later attempt starts with an empty jar, though it may run on the same pooled handle.
  auto again = NewAuthClient(base)->LoginAndGetAPIKey("me@example.com", "x");
  ASSERT_TRUE(again.has_value());
  // The first attempt made five requests, so index 5 is the first of the second one. Both cookies
  // had been set by then, and a jar that was kept would show here.
  EXPECT_FALSE(server.Requests()[5].Has("Cookie"));
}

TEST(AuthClientTest, DeadlineEndsAStalledAttempt) {
  std::promise<void> release;
  // A shared_future, because the handler is stored in a std::function and must be copyable, which
  // a plain future is not.
  std::shared_future<void> released = release.get_future().share();
  TestServer server(Service({{"GET /login", [released](const httplib::Request&, httplib::Response& res) {
                                // Holds the answer back until the test lets go, so the only thing
                                // that can end the attempt is its deadline.
                                released.wait();
                                res.set_content(TokenPage("late"), "text/html");
                              }}}));
  auto client = NewAuthClient(server.URL());
  client->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  auto result = client->LoginAndGetAPIKey("a", "b");
  // Must come before the ASSERT, which may leave the test early. The server is destroyed before
  // the promise, so a handler still waiting at that point would not be woken by the promise going
  // away.
  release.set_value();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "获取CSRF令牌失败: Get \"" + server.URL() + "/login\": sign-in timed out");
  // The message has its own wording for the deadline, while the code underneath stays curl's
  // timeout.
  EXPECT_TRUE(result.error().Is(ErrorDomain::kCurl, CURLE_OPERATION_TIMEDOUT));

  // A deadline already past sends nothing.
  auto expired = NewAuthClient(server.URL());
  expired->SetDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // The stalled attempt is already in the server's record, so the count is compared with its value
  // from before and not with zero.
  const auto before = server.Requests().size();
  EXPECT_FALSE(expired->LoginAndGetAPIKey("a", "b").has_value());
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace
}  // namespace corvanta::api

// The chat-completion call against scripted loopback servers: what goes on the wire, every
// kind of answer, the redirect rules and calls in flight from several threads.
#include "api/chat_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/auth_client.h"
#include "api/http_testing.h"
#include "support/raw_http_server.h"
#include "support/test_server.h"

namespace corvanta::api {
namespace {

using testing::CallWithHangBound;
using testing::RawConnection;
using testing::RawHTTPServer;
using testing::RawRequest;
using testing::ResponseHead;
using testing::TestServer;

constexpr const char* kReply = R"({"id":"c1","object":"chat.completion","created":1,"model":"gpt-4",)"
                               R"("choices":[{"index":0,"message":{"role":"assistant","content":"pong"}}]})";

ChatRequest Ping() { return {"gpt-4", {{"user", "ping <b>&</b> 你好"}}, false}; }

void Reply(httplib::Response& res) { res.set_content(kReply, "application/json"); }

TEST(SendChatRequestTest, PostsTheConversationAndDecodesTheReply) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "tracker=1; Path=/");
    Reply(res);
  });
  for (int call = 0; call < 2; ++call) {  // the second call must not return the cookie
    auto reply = SendChatRequest(server.URL(), "sk-test", Ping());
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    ASSERT_EQ(reply->Choices.size(), 1u);
    EXPECT_EQ(reply->Choices[0].Message.Content, "pong");
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.Line(), "POST /v1/chat/completions");
    EXPECT_EQ(r.body, *EncodeChatRequest(Ping()));
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_FALSE(r.Has("Transfer-Encoding"));
    EXPECT_FALSE(r.Has("Expect"));
    EXPECT_FALSE(r.Has("Cookie"));
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
    EXPECT_TRUE(r.Header("User-Agent").starts_with("libcurl/")) << r.Header("User-Agent");
  }
}

// Pooled handles move between sign-in clients (with a jar) and chat calls (without one).
TEST(SendChatRequestTest, NoCookiesOnAHandleThatServedASignIn) {
  TestServer server([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=1; Path=/");
    if (req.path == "/v1/chat/completions") return Reply(res);
    res.set_content(testing::TokenPage("t") + "sk-key1", "text/html");
  });
  ASSERT_TRUE(NewAuthClient(server.URL())->LoginAndGetAPIKey("a", "b").has_value());
  ASSERT_TRUE(SendChatRequest(server.URL(), "k", Ping()).has_value());
  ASSERT_TRUE(SendChatRequest(server.URL(), "k", Ping()).has_value());
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_TRUE(seen[3].Has("Cookie"));  // the sign-in did use its jar
  EXPECT_FALSE(seen[4].Has("Cookie"));
  EXPECT_FALSE(seen[5].Has("Cookie"));
}

TEST(SendChatRequestTest, BaseURLIsUsedAsPlainText) {
  TestServer server([](const httplib::Request&, httplib::Response& res) { Reply(res); });
  ASSERT_TRUE(SendChatRequest(server.URL() + "/", "k", Ping()).has_value());
  ASSERT_TRUE(SendChatRequest(server.URL() + "/proxy/../api", "k", Ping()).has_value());
  EXPECT_EQ(server.RequestLines(),
            (std::vector<std::string>{"POST //v1/chat/completions", "POST /proxy/../api/v1/chat/completions"}));
}

TEST(SendChatRequestTest, AnyStatusButTwoHundredFailsWithTheWholeBody) {
  struct Case {
    int status;
    std::string body;
    bool emptyLocation = false;  // "Location:" present with nothing after it
  };
  const std::string longPage = "<html>" + std::string(100000, 'x') + "</html>";
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"invalid api key"}})"},
      {201, "created"},
      {204, ""},
      {302, "no Location, so this is the answer"},
      {302, "an empty Location, so this is the answer", true},
      {307, "", true},
      {500, longPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.emptyLocation ? " with an empty Location" : ""));
    TestServer server([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.emptyLocation) res.set_header("Location", "");
      res.set_content(c.body, "text/html");
    });
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "API请求失败 (状态码 " + std::to_string(c.status) + "): " + c.body);
  }
}

TEST(SendChatRequestTest, TwoHundredWithABadBodyGivesTheReaderError) {
  TestServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>gateway</html>", "text/html"); });
  auto reply = SendChatRequest(server.URL(), "k", Ping());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().domain(), ErrorDomain::kJSON);
  EXPECT_NE(reply.error().message().find("syntax error"), std::string::npos) << reply.error().message();
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // 16: gzip wrapper
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(SendChatRequestTest, GzipReplyIsDecompressed) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(Gzip(kReply), "application/octet-stream");
  });
  auto reply = SendChatRequest(server.URL(), "k", Ping());
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  ASSERT_EQ(reply->Choices.size(), 1u);
  EXPECT_EQ(reply->Choices[0].Message.Content, "pong");
}

TEST(SendChatRequestTest, RedirectsFollowTheMethodRules) {
  struct Case {
    int status;
    std::string secondLine;
    bool bodyAgain;
  };
  for (const auto& c : std::vector<Case>{{301, "GET /next", false},
                                         {302, "GET /next", false},
                                         {303, "GET /next", false},
                                         {307, "POST /next", true},
                                         {308, "POST /next", true}}) {
    SCOPED_TRACE(c.status);
    TestServer server([&c](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/next") return Reply(res);
      res.status = c.status;
      res.set_header("Set-Cookie", "hop=1; Path=/");
      res.set_header("Location", "/next");
    });
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Line(), c.secondLine);
    EXPECT_EQ(seen[1].body, c.bodyAgain ? seen[0].body : "");
    EXPECT_EQ(seen[1].Header("Authorization"), "Bearer k");
    EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].Header("Referer"), server.URL() + "/v1/chat/completions");
    EXPECT_FALSE(seen[1].Has("Cookie"));  // no jar for chat calls, not even inside a chain
  }
}

TEST(SendChatRequestTest, RedirectTargetsThatCannotBeFollowed) {
  struct Case {
    std::string location;
    std::string wantSuffix;  // after "Post \"<address>\": "
    bool atFirstAddress;     // the error names the redirecting address, not the target
  };
  const std::vector<Case> cases = {
      {"http://[::1", "failed to parse Location header \"http://[::1\"", true},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\"", false},  // never a local file
      {"http://bob:s3cret@[::1", "failed to parse Location header \"http://bob:***@[::1\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    TestServer server([&c](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", c.location);
    });
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_FALSE(reply.has_value());
    const std::string address = c.atFirstAddress ? server.URL() + "/v1/chat/completions" : c.location;
    EXPECT_TRUE(reply.error().message().starts_with("Post \"" + address + "\": " + c.wantSuffix))
        << reply.error().message();
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(SendChatRequestTest, AtMostTenRequestsPerChain) {
  // /v1/chat/completions -> /hop1 -> /hop2 ...; /hop<answerAt> answers.
  for (const int answerAt : {9, 10}) {
    SCOPED_TRACE(answerAt);
    TestServer server([answerAt](const httplib::Request& req, httplib::Response& res) {
      const int n = req.path.starts_with("/hop") ? std::stoi(req.path.substr(4)) : 0;
      if (n == answerAt) return Reply(res);
      res.status = 307;
      res.set_header("Location", "/hop" + std::to_string(n + 1));
    });
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    if (answerAt == 9) {
      EXPECT_TRUE(reply.has_value());
      EXPECT_EQ(server.Requests().size(), 10u);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message(), "Post \"" + server.URL() + "/hop9\": stopped after 10 redirects");
      EXPECT_EQ(server.Requests().size(), 10u);
    }
  }
}

TEST(SendChatRequestTest, AuthorizationStaysWithinTheFirstHostAndItsSubdomains) {
  TestServer server(
      [](const httplib::Request& req, httplib::Response& res) {
        const std::string port = req.get_header_value("Host").substr(req.get_header_value("Host").find(':'));
        const std::map<std::string, std::string> next = {
            {"/v1/chat/completions", "http://sub.api.test" + port + "/b"},
            {"/b", "http://other.test" + port + "/c"},
            {"/c", "http://API.test" + port + "/d"},  // back home: stays dropped
        };
        if (req.path == "/d") return Reply(res);
        res.status = 307;
        res.set_header("Location", next.at(req.path));
      },
      nullptr, /*keepAlive=*/false);
  const std::string port = std::to_string(server.port());
  SetResolveOverridesForTesting(
      {"api.test:" + port + ":127.0.0.1", "sub.api.test:" + port + ":127.0.0.1", "other.test:" + port + ":127.0.0.1"});
  auto reply = SendChatRequest("http://api.test:" + port, "sk-secret", Ping());
  SetResolveOverridesForTesting({});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer sk-secret");
  EXPECT_FALSE(seen[2].Has("Authorization"));
  EXPECT_FALSE(seen[3].Has("Authorization"));
  EXPECT_EQ(seen[2].Header("Referer"), "http://sub.api.test:" + port + "/b");
  for (const auto& r : seen) EXPECT_EQ(r.Header("Content-Type"), "application/json");
}

TEST(SendChatRequestTest, AddressProblemsNameTheAddress) {
  struct Case {
    std::string base;
    std::string wantPrefix;
  };
  const std::vector<Case> cases = {
      {"", "Post \"/v1/chat/completions\": "},
      {"ftp://example.test", "Post \"ftp://example.test/v1/chat/completions\": unsupported protocol scheme \"ftp\""},
      {"http://exa mple.test", "Post \"http://exa mple.test/v1/chat/completions\": "},
      {"http://user:hunter2@127.0.0.1:1", "Post \"http://user:***@127.0.0.1:1/v1/chat/completions\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto reply = SendChatRequest(c.base, "k", Ping());
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().message().starts_with(c.wantPrefix)) << reply.error().message();
    EXPECT_EQ(reply.error().message().find("hunter2"), std::string::npos);
    EXPECT_EQ(reply.error().domain(), ErrorDomain::kCurl);
  }
}

// A password in the configured address never reaches an error text (which the chat shows and
// stores as a reply), whether or not the address parses; a user name alone is not masked.
TEST(SendChatRequestTest, PasswordInTheAddressIsMaskedInEveryError) {
  struct Case {
    std::string base;
    std::string shown;  // the base as the error names it
  };
  const std::vector<Case> cases = {
      {"https://alice:hunter2@host.test:99999", "https://alice:***@host.test:99999"},
      {"http://alice:hunter2@exa mple.test", "http://alice:***@exa mple.test"},
      {"https://alice:hunter2@[::1", "https://alice:***@[::1"},
      {"https://alice:hunter2/x@host.test", "https://alice:***@host.test"},
      {"alice:hunter2@host.test", "alice:***@host.test"},
      {"ftp://alice:hunter2@host.test", "ftp://alice:***@host.test"},
      {"http://alice:hunter2@127.0.0.1:1", "http://alice:***@127.0.0.1:1"},
      {"http://alice@127.0.0.1:1", "http://alice@127.0.0.1:1"},
      {"http://127.0.0.1:1/a:b@c", "http://127.0.0.1:1/a:b@c"},  // parses: a path, no password
      // An address that does not parse is masked by its shape, hiding more when in doubt.
      {"http://127.0.0.1:99999/a@b", "http://127.0.0.1:***@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto reply = SendChatRequest(c.base, "k", Ping());
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().message().starts_with("Post \"" + c.shown + "/v1/chat/completions\": "))
        << reply.error().message();
    auto signIn = NewAuthClient(c.base)->LoginAndGetAPIKey("a", "b");
    ASSERT_FALSE(signIn.has_value());
    EXPECT_TRUE(signIn.error().message().starts_with("获取CSRF令牌失败: Get \"" + c.shown + "/login\": "))
        << signIn.error().message();
    if (c.base.find("hunter2@") != std::string::npos) {
      EXPECT_EQ(reply.error().message().find("hunter2"), std::string::npos);
      EXPECT_EQ(signIn.error().message().find("hunter2"), std::string::npos);
    }
  }
}

TEST(SendChatRequestTest, KeyThatWouldAddAHeaderIsRefused) {
  TestServer server([](const httplib::Request&, httplib::Response& res) { Reply(res); });
  auto reply = SendChatRequest(server.URL(), "sk-x\r\nX-Injected: 1", Ping());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(),
            "Post \"" + server.URL() + "/v1/chat/completions\": invalid header field value for \"Authorization\"");
  EXPECT_TRUE(server.Requests().empty());
}

// Answers every request with fixed bytes and closes the connection.
RawHTTPServer::Responder Answer(std::string bytes) {
  return [bytes = std::move(bytes)](const RawRequest&, RawConnection& out) {
    out.Send(bytes);
    return false;
  };
}

TEST(SendChatRequestTest, BodyCutShort) {
  {
    SCOPED_TRACE("error status: what was read is the message");
    RawHTTPServer server(Answer(ResponseHead(500, 100) + "partial"));
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "API请求失败 (状态码 500): partial");
  }
  {
    SCOPED_TRACE("200 whose value broke off: the read error");
    RawHTTPServer server(Answer(ResponseHead(200, 100) + "{\"choices\":["));
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().domain(), ErrorDomain::kCurl);
    EXPECT_TRUE(reply.error().message().starts_with("Post \"" + server.URL() + "/v1/chat/completions\": "))
        << reply.error().message();
  }
  {
    SCOPED_TRACE("200 whose value was whole before the break");
    RawHTTPServer server(Answer(ResponseHead(200, 100) + "{\"id\":\"whole\"}"));
    auto reply = SendChatRequest(server.URL(), "k", Ping());
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->ID, "whole");
  }
}

std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// The gzip stream of `data`, flushed so that all of it can be inflated, but not finished:
// a reader can only tell that more may follow.
std::string GzipUnfinished(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

constexpr std::string_view kPong = R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})";

// A 200 reply is taken as soon as its JSON value is complete: whatever follows it is ignored,
// so it may stall or never end without holding up the call.
TEST(SendChatRequestTest, ReturnsOnceTheReplyValueIsComplete) {
  struct Case {
    const char* name;
    RawHTTPServer::Responder answer;
    std::size_t wantChoices;
    std::string wantContent;
  };
  const std::string tricky = R"({"choices":[{"message":{"content":"} ] \" { [ \\"}}]})";
  const std::string gzipped = GzipUnfinished(std::string(kPong));
  const std::string longContent(3000, 'a');
  const std::string gzippedLong =
      GzipUnfinished(R"({"choices":[{"message":{"role":"assistant","content":")" + longContent + R"("}}]})");
  const Case cases[] = {
      {"declared length, the rest never sent",
       [](const RawRequest&, RawConnection& out) {
         out.Send(ResponseHead(200, 4096) + std::string(kPong));
         return true;  // and never send another byte
       },
       1, "pong"},
      {"chunked, a body without end after the value",
       [](const RawRequest&, RawConnection& out) {
         out.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(kPong));
         out.SendForever(Chunk(std::string(4096, ' ') + "more"));
         return false;
       },
       1, "pong"},
      {"brackets, quotes and backslashes inside strings",
       [&tricky](const RawRequest&, RawConnection& out) {
         out.Send(ResponseHead(200, 4096) + tricky);
         return true;
       },
       1, "} ] \" { [ \\"},
      {"null, then nothing more",
       [](const RawRequest&, RawConnection& out) {
         out.Send(ResponseHead(200, 4096) + " \r\n null");
         return true;
       },
       0, ""},
      {"gzip stream that stalls after the value",
       [&gzipped](const RawRequest&, RawConnection& out) {
         out.Send(ResponseHead(200, 4096, "Content-Encoding: gzip\r\n") + gzipped);
         return true;
       },
       1, "pong"},
      {"gzip stream whose value inflates past the declared length, then stalls",
       [&gzippedLong](const RawRequest&, RawConnection& out) {
         out.Send(ResponseHead(200, gzippedLong.size() + 64, "Content-Encoding: gzip\r\n") + gzippedLong);
         return true;
       },
       1, longContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHTTPServer server(c.answer);
    bool hung = false;
    auto reply = CallWithHangBound(
        server, [&] { return SendChatRequest(server.URL(), "k", Ping()); }, hung);
    EXPECT_FALSE(hung) << "the call waited for the rest of the body";
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    ASSERT_EQ(reply->Choices.size(), c.wantChoices);
    if (c.wantChoices > 0) {
      EXPECT_EQ(reply->Choices[0].Message.Content, c.wantContent);
    }
  }
}

// A call that stops reading before the end of a body leaves that connection unusable: the next
// call, on the same pooled handle, must open a new one instead of reading the stale bytes.
TEST(SendChatRequestTest, AConnectionLeftMidBodyIsNotReused) {
  for (const bool leftMidBody : {false, true}) {
    SCOPED_TRACE(leftMidBody ? "first body left unfinished" : "first body read to its end");
    std::atomic<int> answered{0};
    RawHTTPServer server([&](const RawRequest&, RawConnection& out) {
      const bool first = ++answered == 1;
      const std::size_t declared = first && leftMidBody ? kPong.size() + 100 : kPong.size();
      out.Send(ResponseHead(200, declared) + std::string(kPong));
      return true;  // keep the connection open for another request
    });
    for (int call = 1; call <= 2; ++call) {
      bool hung = false;
      auto reply = CallWithHangBound(
          server, [&] { return SendChatRequest(server.URL(), "k", Ping()); }, hung);
      ASSERT_FALSE(hung);
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      ASSERT_EQ(reply->Choices.size(), 1u);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection == requests[0].connection, !leftMidBody);
  }
}

TEST(SendChatRequestTest, CallsInFlightFromSeveralThreadsReuseConnections) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 5;
  // The first kThreads requests are held in the handler until all of them are inside it at
  // once, which every thread's first call makes happen; later requests go straight through.
  std::atomic<int> arrived = 0;
  TestServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        if (++arrived <= kThreads) server.gate().Hold();
        // Echo the request's last message so every thread can check it got its own answer.
        const auto start = req.body.rfind("\"content\":") + 10;
        const std::string text = req.body.substr(start, req.body.size() - 3 - start);  // before }]}
        res.set_content(R"({"choices":[{"message":{"content":)" + text + "}}]}", "application/json");
      },
      nullptr, /*keepAlive=*/true);

  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
        auto reply = SendChatRequest(server.URL(), "k", {"gpt-4", {{"user", text}}, false});
        if (!reply) {
          failures[static_cast<std::size_t>(t)] = reply.error().message();
        } else if (reply->Choices.empty() || reply->Choices[0].Message.Content != text) {
          failures[static_cast<std::size_t>(t)] = "wrong answer for " + text;
        }
      }
    });
  }
  const bool overlapped = server.gate().WaitUntilHeld(kThreads);
  server.gate().Open();
  for (auto& th : threads) th.join();
  // The calls' pooled connections would keep the server's stop waiting for their time-out.
  CloseIdleConnectionsForTesting();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  std::set<int> connections;
  for (const auto& r : server.Requests()) connections.insert(r.remotePort);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kThreads * kCallsEach));
  EXPECT_TRUE(overlapped) << "the first calls of all threads were never in flight at once";
  EXPECT_LT(connections.size(), server.Requests().size() / 2);  // warm connections were reused
}

}  // namespace
}  // namespace corvanta::api

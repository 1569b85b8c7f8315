// The shared transport under both operations: TLS trust, the connect-phase limits and the
// body-size guard, against real servers on loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include "api/chat_client.h"
#include "api/http_client.h"
#include "api/http_testing.h"
#include "support/scoped_env.h"
#include "support/test_server.h"
#include "test_tls.h"

namespace corvanta::api {
namespace {

using testing::ScopedEnv;
using testing::TestPKI;
using testing::TestServer;

constexpr const char* kReply = R"({"choices":[{"message":{"role":"assistant","content":"secure"}}]})";
const ChatRequest kPing{"gpt-4", {{"user", "ping"}}, false};

TEST(TransportTest, TLSServerTrustedThroughSSLCertFile) {
  TestPKI pki;
  TestServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_content(kReply, "application/json"); },
      pki.NewServer());
  ScopedEnv trust("SSL_CERT_FILE", pki.caFile());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto reply = SendChatRequest(server.URL(host), "k", kPing);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    ASSERT_EQ(reply->Choices.size(), 1u);
    EXPECT_EQ(reply->Choices[0].Message.Content, "secure");
  }
}

TEST(TransportTest, UntrustedCertificateFailsNamingTheAddress) {
  TestPKI pki;
  TestPKI stranger;  // a CA that never signed the server's certificate
  TestServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_content(kReply, "application/json"); },
      pki.NewServer());
  ScopedEnv trust("SSL_CERT_FILE", stranger.caFile());
  auto reply = SendChatRequest(server.URL(), "k", kPing);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message().starts_with("Post \"" + server.URL() + "/v1/chat/completions\": "))
      << reply.error().message();
  EXPECT_TRUE(reply.error().Is(ErrorDomain::kCurl, CURLE_PEER_FAILED_VERIFICATION)) << reply.error().code();
  EXPECT_TRUE(server.Requests().empty());
}

// What the probe prints for one request to `base`, run under the OpenSSL configuration `conf`
// (its standard error, where a sanitizer may report at exit, is left out).
std::string RunProbe(const std::string& conf, const std::string& base, const std::string& mode) {
  const std::string command =
      "OPENSSL_CONF='" + conf + "' '" CORVANTA_TLS_FLOOR_PROBE "' '" + base + "' " + mode + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run the probe";
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The client asks for TLS 1.2 at least itself. Under a system policy lax enough to let libcurl's
// defaults talk TLS 1.0 and 1.1 (security level 0, no minimum version), servers that speak only
// those are still refused, while one that speaks TLS 1.2 is reached.
TEST(TransportTest, NoTLSBelowOnePointTwoWhateverTheSystemPolicyAllows) {
  TestPKI pki;
  ScopedEnv trust("SSL_CERT_FILE", pki.caFile());
  const std::string conf = pki.caFile() + ".lax.cnf";
  {
    std::FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = lax\n"
        "[lax]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n",
        f);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    int version;
    bool reached;
  };
  const Case cases[] = {
      {"TLS 1.0", TLS1_VERSION, false}, {"TLS 1.1", TLS1_1_VERSION, false}, {"TLS 1.2", TLS1_2_VERSION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = pki.NewServer();
    SSL_CTX* ctx = tls->ssl_context();
    SSL_CTX_set_security_level(ctx, 0);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0"), 1);
    ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx, c.version), 1);
    ASSERT_EQ(SSL_CTX_set_max_proto_version(ctx, c.version), 1);
    TestServer server(
        [](const httplib::Request&, httplib::Response& res) { res.set_content(kReply, "application/json"); },
        std::move(tls));
    // The lax policy really lets this version through: libcurl with its defaults gets an answer.
    ASSERT_EQ(RunProbe(conf, server.URL(), "bare"), "ok")
        << "this OpenSSL cannot make libcurl speak " << c.name << " even at security level 0";
    const std::string outcome = RunProbe(conf, server.URL(), "client");
    if (c.reached) {
      EXPECT_EQ(outcome, "ok");
    } else {
      EXPECT_TRUE(outcome.starts_with("Post \"" + server.URL() + "/v1/chat/completions\": ")) << outcome;
      EXPECT_NE(outcome, "ok");
    }
  }
}

// A loopback listener that never lets a client through the phase under test: with
// `completeTCP` the kernel completes the TCP handshake and nobody ever speaks TLS; without, the
// accept queue is full (backlog 0 and one connection nobody accepts), so the kernel drops every
// further SYN and the client's connect never completes.
class SilentPeer {
 public:
  explicit SilentPeer(bool completeTCP) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener_, completeTCP ? 4 : 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!completeTCP) {
      filler_ = socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // fills the queue
    }
  }
  ~SilentPeer() {
    if (filler_ >= 0) close(filler_);
    close(listener_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  [[nodiscard]] std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Each limit runs over its own phase only: a connect that never completes fails on the connect
// limit even when the TLS limit is shorter, and a handshake that never starts fails on the TLS
// limit even when the connect limit is shorter, so the TLS clock starts once TCP is up.
TEST(TransportTest, ConnectAndTLSLimitsEachCoverTheirOwnPhase) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool completeTCP;
    milliseconds connectLimit;
    milliseconds tlsLimit;
    std::string wantReason;
    milliseconds atLeast;
  };
  const Case cases[] = {
      {"SYN never answered", false, milliseconds(400), milliseconds(100), "connect timed out after 400 ms",
       milliseconds(400)},
      {"TCP up, TLS never answered", true, milliseconds(100), milliseconds(400), "TLS handshake timed out after 400 ms",
       milliseconds(400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentPeer peer(c.completeTCP);
    SetConnectLimitsForTesting(c.connectLimit, c.tlsLimit);
    const auto start = std::chrono::steady_clock::now();
    auto reply = SendChatRequest(peer.URL(), "k", kPing);
    const auto took = std::chrono::steady_clock::now() - start;
    SetConnectLimitsForTesting(milliseconds(0), milliseconds(0));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "Post \"" + peer.URL() + "/v1/chat/completions\": " + c.wantReason);
    EXPECT_TRUE(reply.error().Is(ErrorDomain::kCurl, CURLE_OPERATION_TIMEDOUT));
    EXPECT_GE(took, c.atLeast);
  }
}

// A small gzip stream that inflates past the body cap.
std::string GzipOfZeros(std::size_t size) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_RLE);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(chunk.size(), size - done);
    done += n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(n);
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

TEST(TransportTest, BodyPastTheCapFailsNamingTheAddress) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  const ScopedResponseBodyCap cap(kCap);
  for (const std::size_t size : {kCap, kCap + 1}) {
    SCOPED_TRACE(size);
    const std::string body = GzipOfZeros(size);
    TestServer server([&body](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream");
    });
    auto reply = SendChatRequest(server.URL(), "k", kPing);
    ASSERT_FALSE(reply.has_value()) << "zeros are no chat reply";
    const std::string exceeds =
        "Post \"" + server.URL() + "/v1/chat/completions\": response body exceeds 1048576 bytes";
    if (size > kCap) {
      EXPECT_EQ(reply.error().message(), exceeds);
    } else {
      EXPECT_NE(reply.error().message(), exceeds) << "a body of exactly the cap is read";
    }
  }
}

}  // namespace
}  // namespace corvanta::api

// A reply that decompresses to far more than any real page (a gzip bomb, streamed) ends the
// call with an error naming the address once the body passes the cap, and the process's peak
// memory stays near the cap instead of growing with the bomb.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "api/auth_client.h"
#include "api/chat_client.h"
#include "api/http_testing.h"
#include "support/raw_http_server.h"

namespace corvanta::testing {
namespace {

// Peak resident memory of this process since the last reset, in bytes; 0 when unknown.
std::uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// One piece of a gzip stream: a mebibyte of zeros compressed after a full flush. A full flush
// starts the next piece on a byte boundary with no history, so the same bytes may be sent
// again and again as one valid stream that inflates by a mebibyte each time.
const std::string& ZeroPiece() {
  static const std::string piece = [] {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0');
    std::string out(1 << 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
  }();
  return piece;
}

// Streams a gzip body that inflates to `inflated` bytes, until the client stops reading.
void StreamGzipBomb(RawConnection& out, int status, std::uint64_t inflated) {
  // gzip header: magic, deflate, no flags, no time, no extra flags, unknown OS.
  static const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  if (!out.Send("HTTP/1.1 " + std::to_string(status) +
                " Status\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                kGzipHeader)) {
    return;
  }
  for (std::uint64_t done = 0; done < inflated; done += 1 << 20) {
    if (!out.Send(ZeroPiece())) return;
  }
}

TEST(ReplyMemoryTest, GzipBombEndsTheCallNearTheCap) {
  // A cap smaller than the product's 256 MiB keeps the test quick; what holds for one holds
  // for the other.
  constexpr std::size_t kCap = std::size_t{16} << 20;
  const api::ScopedResponseBodyCap cap(kCap);
  // Sixteen times the cap: a client without one would grow with it.
  constexpr std::uint64_t kBomb = std::uint64_t{16} * kCap;
  // The cap, plus the copy a growing buffer makes, plus room for sanitizer bookkeeping, on top
  // of what the process held before the call.
  constexpr std::uint64_t kPeakGrowthLimit = 4 * std::uint64_t{kCap};
  const std::string exceeds = "response body exceeds " + std::to_string(kCap) + " bytes";

  struct Case {
    std::string name;
    int status;
    std::function<std::string(const std::string& base)> call;  // the error message
    std::string expected;                                      // with <base>
  };
  const Case cases[] = {
      {"chat reply", 200,
       [](const std::string& base) {
         auto r = api::SendChatRequest(base, "k", api::ChatRequest{"gpt-4", {{"user", "hi"}}, false});
         return r ? std::string("no error") : r.error().message();
       },
       "Post \"<base>/v1/chat/completions\": " + exceeds},
      {"chat error page", 502,
       [](const std::string& base) {
         auto r = api::SendChatRequest(base, "k", api::ChatRequest{"gpt-4", {{"user", "hi"}}, false});
         return r ? std::string("no error") : r.error().message();
       },
       "Post \"<base>/v1/chat/completions\": " + exceeds},
      {"sign-in page", 200,
       [](const std::string& base) {
         auto r = api::NewAuthClient(base)->LoginAndGetAPIKey("a@b.c", "pw");
         return r ? std::string("no error") : r.error().message();
       },
       "获取CSRF令牌失败: Get \"<base>/login\": " + exceeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHTTPServer server([&](const RawRequest&, RawConnection& out) { StreamGzipBomb(out, c.status, kBomb); });
    const bool measured = ResetPeakResident();
    const std::uint64_t before = PeakResidentBytes();
    const std::string message = c.call(server.URL());
    std::string expected = c.expected;
    expected.replace(expected.find("<base>"), 6, server.URL());
    EXPECT_EQ(message, expected);
    if (measured && before > 0) {
      EXPECT_LT(PeakResidentBytes() - before, kPeakGrowthLimit) << "peak resident memory grew with the bomb";
    }
  }
}

}  // namespace
}  // namespace corvanta::testing

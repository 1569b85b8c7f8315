#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvanta::api {

// Guard against a peer that sends an endless body: more than this (after decompression) fails.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{256} * 1024 * 1024;
// Requests in one redirect chain, the first included.
inline constexpr int kMaxRequestsPerChain = 10;

struct HTTPHeader {
  std::string name;
  std::string value;
};

// How much of a final response's body its caller reads, chosen from the status once the
// headers are in. A read that ends before the body does leaves the connection unusable, so it
// is closed rather than pooled (an HTTP/2 stream is reset instead).
struct BodyReading {
  bool skip = false;  // not read at all
  // Sees the body piece by piece as it arrives (after decompression); returning true ends the
  // read there, with what has arrived so far as the body. Null: read to the end.
  std::function<bool(std::string_view piece)> enough;
};

struct HTTPRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<HTTPHeader> headers;  // go to every hop of a redirect chain (see Do)
  std::string body;                 // POST only, sent with its exact length
  // Null: every final response is read to its end. The body of a redirect that is followed is
  // never read.
  std::function<BodyReading(long status)> bodyFor;
};

struct HTTPResponse {
  long status = 0;
  std::string url;  // address of the last request in the chain
  std::string body;
  // Set when the status and headers arrived but reading the body failed part-way; `body`
  // then holds what was read. Callers decide whether that matters.
  std::optional<Error> bodyError;
};

// "Get \"<url>\": <reason>": the form every transport error takes.
[[nodiscard]] Error HTTPClientError(std::string_view method, std::string_view url, std::string_view reason,
                                    int curlCode);

// One caller's HTTP client over the shared transport. It holds one pooled handle for its
// lifetime, so it is used by one thread at a time; make one per task.
//
// Redirects (301/302/303/307/308 with a non-empty Location) are followed here, one request per
// hop: 301-303 continue as GET without a body, 307/308 repeat the method and body; the first
// request's headers go along, except that Authorization is dropped from the first hop whose
// host is neither the first host nor a subdomain of it, or whose scheme or port differs from
// the first request's, and from every hop after; a Referer names the previous address. A hop
// from https to http is refused, so nothing the chain carries (credentials, cookies, bodies)
// goes out in clear text because of a redirect. At most kMaxRequestsPerChain requests.
class HTTPClient {
 public:
  struct Options {
    bool cookieJar = false;  // in-memory jar fed by every response, redirects included
  };

  explicit HTTPClient(Options options);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Every later request must end by `deadline`; one that runs out fails with
  // `expiredReason` as its reason ("Post \"...\": <expiredReason>").
  void SetDeadline(std::chrono::steady_clock::time_point deadline, std::string expiredReason);

  // A response (any status) or the transport's error for the chain.
  [[nodiscard]] Result<HTTPResponse> Do(const HTTPRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::api

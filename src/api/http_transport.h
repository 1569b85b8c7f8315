#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

// The process-wide transport under every HTTP client: libcurl set up once, a pool of easy
// handles (each keeps its own warm connections) and one share handle for the DNS and TLS
// session caches. Internal to the api module.
namespace corvanta::api::transport {

inline constexpr std::chrono::milliseconds kLookupAndTCPLimit{30'000};
inline constexpr std::chrono::milliseconds kTLSHandshakeLimit{10'000};

struct ConnectLimits {
  std::chrono::milliseconds lookupAndTCP = kLookupAndTCPLimit;
  std::chrono::milliseconds tlsHandshake = kTLSHandshakeLimit;
};

// An easy handle checked out of the pool for the lifetime of the lease. Only one thread uses
// it at a time. Going back to the pool it loses its cookies but keeps its connections.
class HandleLease {
 public:
  HandleLease();  // checks a handle out (making one when the pool is empty)
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  [[nodiscard]] CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// The CURLOPT_RESOLVE list the tests installed, or null. Held for the length of a request.
[[nodiscard]] std::shared_ptr<curl_slist> ResolveOverrides();
[[nodiscard]] ConnectLimits CurrentConnectLimits();
// "libcurl/<version>", naming the HTTP library as the User-Agent.
[[nodiscard]] const std::string& UserAgent();

}  // namespace corvanta::api::transport

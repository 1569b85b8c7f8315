#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Seams for tests only. Program code never calls these.
namespace corvanta::api {

// Extra name-resolution entries in libcurl's "host:port:address" form (for example
// "api.test:8080:127.0.0.1"), applied to every later request of the process. An empty list
// stops adding them; entries already in the shared name cache stay there.
void SetResolveOverridesForTesting(std::vector<std::string> entries);

// Replaces the connect-phase limits (normally 30 s for name lookup and TCP set-up, 10 s for the
// TLS handshake) so a stalled peer can be tested quickly. Zero values restore the defaults.
void SetConnectLimitsForTesting(std::chrono::milliseconds lookupAndTCP, std::chrono::milliseconds tlsHandshake);

// Replaces the cap on a response body (kMaxResponseBodyBytes) for requests that start later,
// so a test of the cap need not inflate hundreds of megabytes. Zero restores the cap.
void SetResponseBodyCapForTesting(std::size_t bytes);

// The same for as long as it lives.
class ScopedResponseBodyCap {
 public:
  explicit ScopedResponseBodyCap(std::size_t bytes) { SetResponseBodyCapForTesting(bytes); }
  ~ScopedResponseBodyCap() { SetResponseBodyCapForTesting(0); }
  ScopedResponseBodyCap(const ScopedResponseBodyCap&) = delete;
  ScopedResponseBodyCap& operator=(const ScopedResponseBodyCap&) = delete;
};

// Closes the connections kept open for reuse by calls that have ended (calls in flight keep
// theirs), so that a test server about to stop has no idle client connection to wait out.
void CloseIdleConnectionsForTesting();

}  // namespace corvanta::api

#include "api/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>

#include "api/http_testing.h"
#include "api/http_transport.h"

namespace corvanta::api {
namespace {

using Clock = std::chrono::steady_clock;

// CA store parses are kept by libcurl for this long and reused across requests on a handle.
constexpr long kCACacheSeconds = 24 * 60 * 60;
// Keep-alive probes notice a dead peer during a long wait for a reply, which has no limit.
constexpr long kTCPKeepAliveSeconds = 30;
constexpr long kTCPKeepAliveIntervalSeconds = 15;
// OnProgress enforces the two connect-phase limits, checking at least about once a second (it
// may also see TCP come up that much late). libcurl's own connect timeout, which cannot tell
// the phases apart, is set this far past their sum so that it only ever acts as a backstop.
constexpr std::chrono::milliseconds kConnectBackstopSlack{2500};

// kMaxResponseBodyBytes; tests of the cap set a smaller one (SetResponseBodyCapForTesting).
std::atomic<std::size_t> responseBodyCap{kMaxResponseBodyBytes};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view TrimHeaderValue(std::string_view v) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// State of one request (one hop) that libcurl's callbacks write into.
struct Hop {
  CURL* handle = nullptr;
  std::string* body = nullptr;
  const std::function<BodyReading(long)>* bodyFor = nullptr;
  std::size_t bodyCap = kMaxResponseBodyBytes;  // more than this fails the call
  bool bodyTooLarge = false;
  // Headers of the response being read (a 1xx response's are dropped when the next begins).
  long headerStatus = 0;
  std::optional<std::string> location;  // the first Location header, trimmed
  std::optional<curl_off_t> contentLength;
  bool headersDone = false;  // a final (non-1xx) response's headers have all arrived
  // How the body is read, once headersDone.
  std::function<bool(std::string_view)> enough;
  bool stoppedOnPurpose = false;  // the read ended early because the body was not needed
  bool ready = false;             // connected (or reusing a connection); connect limits no longer apply
  Clock::time_point start;
  std::optional<Clock::time_point> tcpConnectedAt;  // when OnProgress first saw TCP up
  transport::ConnectLimits limits;
  std::string abortReason;

  // A response that is a redirect to follow: its Location is all that counts.
  [[nodiscard]] bool IsRedirect() const {
    return IsFollowedRedirect(headerStatus) && location.has_value() && !location->empty();
  }
};

// True when the body has arrived whole, so a read that stops now leaves nothing unread.
bool BodyEndsHere(CURL* handle) {
  curl_off_t length = -1;
  curl_off_t received = 0;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
  return length >= 0 && received >= length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (n > hop->bodyCap - hop->body->size()) {
    hop->bodyTooLarge = true;
    return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
  }
  hop->body->append(data, n);
  if (hop->enough && hop->enough(std::string_view(data, n)) && !BodyEndsHere(hop->handle)) {
    hop->stoppedOnPurpose = true;
    return 0;  // ends the transfer; libcurl closes the connection it leaves mid-body
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    hop->headerStatus = 0;
    hop->location.reset();
    hop->contentLength.reset();
    hop->headersDone = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && space + 4 <= line.size()) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, hop->headerStatus);
    }
  } else if (line == "\r\n" || line == "\n") {
    if (hop->headerStatus >= 200) {
      hop->headersDone = true;
      BodyReading reading;
      if (hop->IsRedirect()) {
        reading.skip = true;
      } else if (*hop->bodyFor) {
        reading = (*hop->bodyFor)(hop->headerStatus);
      }
      if (reading.skip && hop->contentLength != curl_off_t{0}) {
        hop->stoppedOnPurpose = true;
        return 0;  // ends the transfer before any of the body is read
      }
      hop->enough = std::move(reading.enough);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimHeaderValue(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Location")) {
      if (!hop->location) hop->location = std::string(value);
    } else if (EqualsIgnoringCase(name, "Content-Length")) {
      curl_off_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) hop->contentLength = length;
    }
  }
  return n;
}

int OnPrereq(void* user, char*, char*, int, int) {
  static_cast<Hop*>(user)->ready = true;
  return CURL_PREREQFUNC_OK;
}

std::string ConnectTimedOut(const transport::ConnectLimits& limits) {
  return "connect timed out after " + std::to_string(limits.lookupAndTCP.count()) + " ms";
}

std::string TLSTimedOut(const transport::ConnectLimits& limits) {
  return "TLS handshake timed out after " + std::to_string(limits.tlsHandshake.count()) + " ms";
}

// True once TCP is up: libcurl reports the local port from then on (its connect timer, by
// contrast, only stops once TLS is done too).
bool TCPIsUp(CURL* handle) {
  long localPort = 0;
  curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort);
  return localPort > 0;
}

// libcurl's own connect timeout covers name lookup, TCP and TLS together; this splits it into
// the two limits we keep. TCP being up marks the start of the TLS handshake (and of any proxy
// tunnel set-up). Called on socket activity and at least about once a second meanwhile.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->ready) return 0;
  const auto now = Clock::now();
  if (!hop->tcpConnectedAt) {
    if (TCPIsUp(hop->handle)) {
      hop->tcpConnectedAt = now;
    } else if (now - hop->start > hop->limits.lookupAndTCP) {
      hop->abortReason = ConnectTimedOut(hop->limits);
      return 1;
    }
  }
  if (hop->tcpConnectedAt && now - *hop->tcpConnectedAt > hop->limits.tlsHandshake) {
    hop->abortReason = TLSTimedOut(hop->limits);
    return 1;
  }
  return 0;
}

// When libcurl's own connect timeout (the backstop) ends a connection attempt before a
// check above has run, the limit that was run past: the TLS limit if TCP came up (and was not
// seen late), else the connect limit.
std::string ConnectPhaseTimeout(const Hop& hop) {
  const bool tcpInTime =
      TCPIsUp(hop.handle) && (!hop.tcpConnectedAt || *hop.tcpConnectedAt - hop.start <= hop.limits.lookupAndTCP);
  return tcpInTime ? TLSTimedOut(hop.limits) : ConnectTimedOut(hop.limits);
}

class URL {
 public:
  URL() : u_(curl_url()) {}
  ~URL() { curl_url_cleanup(u_); }
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  CURLUcode Set(CURLUPart part, const char* value, unsigned flags) { return curl_url_set(u_, part, value, flags); }
  std::optional<std::string> Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u_, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }

 private:
  CURLU* u_;
};

struct Target {
  std::string scheme;
  std::string host;  // lower-case, without port; IPv6 in brackets
  std::string port;  // the scheme's default when the address names none
};

// Checks an address before any network activity, as the request would use it.
std::expected<Target, std::string> ParseTarget(const std::string& url) {
  URL u;
  if (const CURLUcode uc = u.Set(CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
      uc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(uc)));
  }
  Target t;
  t.scheme = u.Get(CURLUPART_SCHEME).value_or("");
  if (t.scheme != "http" && t.scheme != "https") {
    return std::unexpected("unsupported protocol scheme \"" + t.scheme + "\"");
  }
  t.host = u.Get(CURLUPART_HOST).value_or("");
  for (char& c : t.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  t.port = u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return t;
}

// The password in an address that does not parse, found by its shape alone: user info ends
// at the last "@" before any query or fragment, and its password starts after its first ":".
// Where the address is ambiguous this masks more rather than less.
std::string MaskPasswordByShape(std::string_view url) {
  const auto schemeEnd = url.find("://");
  const std::size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const std::size_t end = std::min(url.find_first_of("?#", authority), url.size());
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const std::size_t colon = url.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(url);  // a user name alone
  std::string masked(url.substr(0, colon + 1));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

// An address as shown in an error: a password in it is masked, whether or not it parses.
std::string AddressForDisplay(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  URL u;
  const std::string text(url);
  if (u.Set(CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return MaskPasswordByShape(url);
  }
  if (!u.Get(CURLUPART_PASSWORD)) return text;
  u.Set(CURLUPART_PASSWORD, "***", 0);
  return u.Get(CURLUPART_URL).value_or(MaskPasswordByShape(url));
}

std::expected<std::string, std::string> ResolveLocation(const std::string& current, const std::string& location) {
  URL u;
  if (u.Set(CURLUPART_URL, current.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(std::string("cannot parse the current address"));
  }
  if (const CURLUcode uc = u.Set(CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
      uc != CURLUE_OK) {
    return std::unexpected("failed to parse Location header \"" + AddressForDisplay(location) +
                           "\": " + curl_url_strerror(uc));
  }
  auto out = u.Get(CURLUPART_URL);
  if (!out) return std::unexpected("failed to parse Location header \"" + AddressForDisplay(location) + "\"");
  return *out;
}

// The previous address as a Referer: without user info or fragment.
std::string RefererFor(const std::string& previous) {
  URL u;
  if (u.Set(CURLUPART_URL, previous.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  u.Set(CURLUPART_USER, nullptr, 0);
  u.Set(CURLUPART_PASSWORD, nullptr, 0);
  u.Set(CURLUPART_FRAGMENT, nullptr, 0);
  return u.Get(CURLUPART_URL).value_or("");
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  if (sub.find(':') != std::string_view::npos || sub.find('[') != std::string_view::npos) return false;  // IPv6
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// A header value that would let a caller smuggle in another header line is refused.
bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

std::string OperationName(std::string_view method) {
  // "Get", "Post": the method as the error text names it.
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

}  // namespace

Error HTTPClientError(std::string_view method, std::string_view url, std::string_view reason, int curlCode) {
  std::string message = OperationName(method);
  message += " \"";
  message += AddressForDisplay(url);
  message += "\": ";
  message += reason;
  return Error(std::move(message), ErrorDomain::kCurl, curlCode);
}

struct HTTPClient::Impl {
  Options options;
  transport::HandleLease lease;
  std::optional<Clock::time_point> deadline;
  std::string expiredReason;
};

HTTPClient::HTTPClient(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }

HTTPClient::~HTTPClient() = default;

void HTTPClient::SetDeadline(std::chrono::steady_clock::time_point deadline, std::string expiredReason) {
  impl_->deadline = deadline;
  impl_->expiredReason = std::move(expiredReason);
}

Result<HTTPResponse> HTTPClient::Do(const HTTPRequest& request) {
  const std::string& firstMethod = request.method;
  const auto fail = [&](const std::string& url, std::string_view reason, int code) {
    return Fail(HTTPClientError(firstMethod, url, reason, code));
  };

  for (const auto& h : request.headers) {
    if (!IsValidHeaderValue(h.value)) {
      return fail(request.url, "invalid header field value for \"" + h.name + "\"", CURLE_BAD_FUNCTION_ARGUMENT);
    }
  }

  CURL* const handle = impl_->lease.get();
  std::string url = request.url;
  bool sendBody = request.method == "POST";
  bool dropAuthorization = false;
  Target first;
  std::string previousScheme;
  std::string referer;
  HTTPResponse response;

  for (int requestNumber = 1;; ++requestNumber) {
    auto target = ParseTarget(url);
    if (!target) return fail(url, target.error(), CURLE_URL_MALFORMAT);
    if (requestNumber == 1) {
      first = *target;
    } else {
      if (previousScheme == "https" && target->scheme == "http") {
        return fail(url, "redirect from https to http refused", CURLE_UNSUPPORTED_PROTOCOL);
      }
      if (!IsDomainOrSubdomain(target->host, first.host) || target->port != first.port ||
          target->scheme != first.scheme) {
        dropAuthorization = true;  // and it stays dropped for the rest of the chain
      }
    }
    previousScheme = target->scheme;

    std::optional<long> timeoutMs;
    if (impl_->deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*impl_->deadline - Clock::now());
      if (left.count() <= 0) return fail(url, impl_->expiredReason, CURLE_OPERATION_TIMEDOUT);
      timeoutMs = static_cast<long>(left.count());
    }

    SList headers;
    for (const auto& h : request.headers) {
      if (dropAuthorization && EqualsIgnoringCase(h.name, "Authorization")) continue;
      // "Name;" is libcurl's way to send a header with an empty value.
      headers.Append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (!referer.empty()) headers.Append("Referer: " + referer);
    headers.Append("Accept:");  // only what we set goes out
    headers.Append("Expect:");  // send bodies at once instead of waiting for 100 Continue

    const auto limits = transport::CurrentConnectLimits();
    const auto resolve = transport::ResolveOverrides();
    response.body.clear();
    Hop hop;
    hop.handle = handle;
    hop.body = &response.body;
    hop.bodyFor = &request.bodyFor;
    hop.limits = limits;
    hop.bodyCap = responseBodyCap.load();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The floor is ours, whatever the system's TLS policy would allow.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A proxy's answer to CONNECT is not the response: keep it out of OnHeader.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, transport::UserAgent().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((limits.lookupAndTCP + limits.tlsHandshake + kConnectBackstopSlack).count()));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kTCPKeepAliveSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kTCPKeepAliveIntervalSeconds);
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, kCACacheSeconds);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
      curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
    }
    if (resolve) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    if (impl_->options.cookieJar) {
      // Turns the in-memory cookie engine on, keeping the jar of earlier hops (the engine
      // outlives curl_easy_reset). CURLOPT_COOKIEFILE "" would do the same but its file list
      // is lost, unfreed, by every reset.
      curl_easy_setopt(handle, CURLOPT_COOKIELIST, "Set-Cookie: ");
    } else {
      // The handle may have had a jar before: drop it and turn the engine off.
      curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
    }
    if (sendBody) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    if (timeoutMs) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, *timeoutMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &OnPrereq);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);

    hop.start = Clock::now();
    const CURLcode rc = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (hop.headersDone) status = hop.headerStatus;
    // Nothing may point into this hop's state once it ends.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

    response.bodyError.reset();
    if (rc != CURLE_OK && !hop.stoppedOnPurpose) {
      if (hop.bodyTooLarge) {
        return fail(url, "response body exceeds " + std::to_string(hop.bodyCap) + " bytes", CURLE_FILESIZE_EXCEEDED);
      }
      if (!hop.abortReason.empty()) return fail(url, hop.abortReason, CURLE_OPERATION_TIMEDOUT);
      if (rc == CURLE_OPERATION_TIMEDOUT && impl_->deadline &&
          Clock::now() + std::chrono::milliseconds(20) >= *impl_->deadline) {
        return fail(url, impl_->expiredReason, CURLE_OPERATION_TIMEDOUT);
      }
      if (rc == CURLE_OPERATION_TIMEDOUT && !hop.ready) {
        return fail(url, ConnectPhaseTimeout(hop), CURLE_OPERATION_TIMEDOUT);
      }
      const std::string reason = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(rc);
      if (!hop.headersDone || status == 0) return fail(url, reason, rc);
      response.bodyError = HTTPClientError(firstMethod, url, reason, rc);
    }

    if (hop.headersDone && hop.IsRedirect()) {
      auto next = ResolveLocation(url, *hop.location);
      if (!next) return fail(url, next.error(), CURLE_URL_MALFORMAT);
      if (requestNumber == kMaxRequestsPerChain) {
        return fail(url, "stopped after " + std::to_string(kMaxRequestsPerChain) + " redirects",
                    CURLE_TOO_MANY_REDIRECTS);
      }
      if (status == 301 || status == 302 || status == 303) sendBody = false;  // continue as GET
      referer = RefererFor(url);  // never sent from https to http: that hop is refused
      url = std::move(*next);
      continue;
    }

    response.status = status;
    response.url = std::move(url);
    return response;
  }
}

void SetResponseBodyCapForTesting(std::size_t bytes) { responseBodyCap = bytes > 0 ? bytes : kMaxResponseBodyBytes; }

}  // namespace corvanta::api

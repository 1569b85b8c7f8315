// Row 5: sequential chat calls to the stand-in service over HTTPS through SendChatRequest,
// against a bare libcurl loop that reuses one handle for the same requests. Also counts the
// TLS connections each side makes (through a counting relay) and how often our client reads
// the CA file.
#include <curl/curl.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "api/auth_client.h"
#include "api/chat_client.h"
#include "dev_service.h"
#include "measure.h"
#include "tcp_counter.h"

namespace corvanta::bench {
namespace {

constexpr int kHistory = 6;

void UseServiceCA(const std::string& caFile) {
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

void OursCalls(const std::string& baseURL, const std::string& key, const api::ChatRequest& request, int calls) {
  for (int i = 0; i < calls; ++i) {
    auto response = api::SendChatRequest(baseURL, key, request);
    Require(response.has_value() && !response->Choices.empty(),
            response ? "the service answered without a choice" : "SendChatRequest: " + response.error().message());
  }
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle, set up once, performing the same POST again and again.
class BareLoop {
 public:
  BareLoop(const std::string& caFile, const std::string& key, std::string body) : body_(std::move(body)) {
    handle_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + key).c_str());
    // The same request as ours on the wire (so the service does the same work for both): no
    // Accept, no "Expect: 100-continue" wait before the body, the same User-Agent.
    headers_ = curl_slist_append(headers_, "Accept:");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle_, CURLOPT_USERAGENT,
                     (std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version).c_str());
  }
  ~BareLoop() {
    curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  void Calls(const std::string& url, int calls) {
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    for (int i = 0; i < calls; ++i) {
      response_.clear();
      const CURLcode rc = curl_easy_perform(handle_);
      long status = 0;
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
      Require(rc == CURLE_OK && status == 200, std::string("bare libcurl call: ") + curl_easy_strerror(rc));
    }
  }

 private:
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string response_;
};

// Medians over `rounds` of the time each side spends on `calls` calls. The calls alternate one
// by one, so a busy moment of the machine (or of the service) falls on both sides alike; which
// side goes first alternates too, as a call can pay for the service tidying up after the one
// before.
using Timing = std::pair<double, double>;
template <typename A, typename B>
Timing TimeAlternating(const A& sideA, const B& sideB, int calls, int rounds, const std::string& what) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    double sumA = 0, sumB = 0;
    for (int i = 0; i < calls; ++i) {
      for (int side = 0; side < 2; ++side) {
        const auto start = Clock::now();
        if ((side + i) % 2 == 0) {
          sideA();
          sumA += SecondsSince(start);
        } else {
          sideB();
          sumB += SecondsSince(start);
        }
      }
    }
    a.push_back(sumA);
    b.push_back(sumB);
    Progress(what + ", round " + std::to_string(r + 1) + " of " + std::to_string(rounds));
  }
  return {Median(a), Median(b)};
}

// The client and the in-process service on one core. On two cores, where the kernel happens to
// run the service thread of one connection (next to the client or on the other core) decides
// a call's time: two identical bare loops then differ by up to 1.3x from run to run.
void ShareOneCore() {
  const int cpu = ::sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) Progress("could not pin to one core; figures will be noisier");
}

std::string ViaCounter(const ConnectionCounter& counter) {
  return "https://127.0.0.1:" + std::to_string(counter.port());
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  Options options = ParseOptions(argc, argv, "");
  const int calls = options.scale.chatCalls;

  ShareOneCore();  // before the service starts, so its threads inherit it
  TempDir state("corvanta-bench-service");
  auto service = devservice::DevService::Start({.stateDir = state.path()});
  Require(service.has_value(), service ? "" : "start the stand-in service: " + service.error().message());
  const std::string baseURL = (*service)->baseURL();
  const std::string caFile = (*service)->caFile();
  UseServiceCA(caFile);
  FileOpenCounter caReads(caFile);

  auto key = api::NewAuthClient(baseURL)->LoginAndGetAPIKey(devservice::kDefaultEmail, devservice::kDefaultPassword);
  Require(key.has_value(), key ? "" : "sign in to the stand-in service: " + key.error().message());

  Random rng(kSeed + 5);
  api::ChatRequest request{"gpt-4", {}, false};
  for (int i = 0; i < kHistory; ++i) request.Messages.push_back({i % 2 == 0 ? "user" : "assistant", MixedText(rng)});
  auto body = api::EncodeChatRequest(request);
  Require(body.has_value(), "encode the request");

  const std::string url = baseURL + "/v1/chat/completions";
  OursCalls(baseURL, *key, request, 1);
  int oursCAReads = caReads.opens();  // sign-in and the first call: our client's first handshake
  BareLoop bare(caFile, *key, *body);
  bare.Calls(url, 1);

  // Timing: straight to the service, both sides warm.
  const int rounds = options.smoke ? 1 : options.scale.repeats;
  const auto oursSide = [&] { OursCalls(baseURL, *key, request, 1); };
  const auto bareSide = [&] { bare.Calls(url, 1); };
  const Timing timing = TimeAlternating(oursSide, bareSide, calls, rounds, "chat calls");
  // The noise floor of this comparison: the baseline against an identical second loop.
  BareLoop twin(caFile, *key, *body);
  twin.Calls(url, 1);
  const Timing control = TimeAlternating([&] { twin.Calls(url, 1); }, bareSide, calls, rounds, "control calls");

  // Connections and CA reads over 1 + `calls` calls that must open a connection of their own,
  // each side through a counting relay. Done after the timing: the relay's connections are
  // dead once it goes, and must not linger in the clients' caches while they are timed.
  int oursConnections = 0, bareConnections = 0, passCAReads = 0;
  {
    FileOpenCounter relayReads(caFile);
    ConnectionCounter counter((*service)->port());
    OursCalls(ViaCounter(counter), *key, request, 1 + calls);
    oursConnections = counter.connections();
    passCAReads = relayReads.opens();
    oursCAReads += passCAReads;
  }
  {
    ConnectionCounter counter((*service)->port());
    bare.Calls(ViaCounter(counter) + "/v1/chat/completions", 1 + calls);
    bareConnections = counter.connections();
  }
  (*service)->Stop();

  // Once per connection, never per call.
  const bool once = oursConnections == 1 && passCAReads <= 1;
  PrintRow({5, std::to_string(calls) + " sequential chat calls over HTTPS", timing.first, timing.second, Unit::kSeconds,
            Goal::kAtMostTimes, 1.2, "1 handshake, CA read once", once || options.smoke});
  PrintNote(5, "TLS connections (= handshakes) over 1 + " + std::to_string(calls) + " calls: ours " +
                   std::to_string(oursConnections) + ", bare libcurl " + std::to_string(bareConnections) +
                   "; CA file read by our client " + std::to_string(passCAReads) + " time(s) over those calls, " +
                   std::to_string(oursCAReads) +
                   " in all (with sign-in and the first call; the timed calls reuse one connection)");
  PrintNote(5, "control: a second bare loop against the baseline " + FormatRatio(control.first, control.second) +
                   " (the noise floor; client and service share one core)");
  return 0;
}

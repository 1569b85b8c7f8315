// One HTTPS request to the address given, printed as "ok" or its error, in a process of its own
// so the test can hand it a TLS policy of its choosing (OPENSSL_CONF is read once per process).
//   tls_floor_probe <base URL> client   a chat call through the api module
//   tls_floor_probe <base URL> bare     a POST with libcurl's defaults, as the system policy allows
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/chat_client.h"

namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string Bare(const std::string& url) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return "no handle";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  if (const char* file = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? "ok" : curl_easy_strerror(rc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string base = argv[1];
  const std::string mode = argv[2];
  std::string outcome;
  if (mode == "bare") {
    outcome = Bare(base + "/v1/chat/completions");
  } else {
    auto reply = corvanta::api::SendChatRequest(base, "k", {"gpt-4", {{"user", "ping"}}, false});
    outcome = reply ? "ok" : reply.error().message();
  }
  std::fputs(outcome.c_str(), stdout);
  return 0;
}

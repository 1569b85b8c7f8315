#include "api/http_transport.h"

#include <array>
#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

#include "api/http_testing.h"

namespace corvanta::api::transport {
namespace {

// Idle handles kept beyond this are closed: enough for the few workers this program runs.
constexpr std::size_t kMaxIdleHandles = 16;

class Transport {
 public:
  Transport() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A peer that closes while we write must give an error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    userAgent_ = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Transport::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Transport::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Not CURL_LOCK_DATA_CONNECT: a connection cache may not be used by two threads at once.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURL* CheckOut() {
    {
      std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();  // the most recently used one has the warmest connections
        idle_.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_SHARE, share_);  // survives curl_easy_reset
    return h;
  }

  void CheckIn(CURL* h) {
    // The cookie engine outlives curl_easy_reset: drop the jar and turn the engine off so no
    // cookie reaches the next user of this handle.
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(h);
    {
      std::lock_guard lock(poolMutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  // Cleans up the idle handles, which closes the connections they keep open for reuse.
  void DropIdle() {
    std::vector<CURL*> idle;
    {
      std::lock_guard lock(poolMutex_);
      idle.swap(idle_);
    }
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  void SetResolve(std::vector<std::string> entries) {
    curl_slist* list = nullptr;
    for (const auto& e : entries) list = curl_slist_append(list, e.c_str());
    std::shared_ptr<curl_slist> held(list, [](curl_slist* l) { curl_slist_free_all(l); });
    std::lock_guard lock(settingsMutex_);
    resolve_ = list ? std::move(held) : nullptr;
  }

  std::shared_ptr<curl_slist> Resolve() {
    std::lock_guard lock(settingsMutex_);
    return resolve_;
  }

  void SetLimits(ConnectLimits limits) {
    std::lock_guard lock(settingsMutex_);
    limits_ = limits;
  }

  ConnectLimits Limits() {
    std::lock_guard lock(settingsMutex_);
    return limits_;
  }

  const std::string& UserAgent() const { return userAgent_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Transport*>(user)->shareLocks_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Transport*>(user)->shareLocks_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  std::string userAgent_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  std::mutex poolMutex_;
  std::vector<CURL*> idle_;
  std::mutex settingsMutex_;
  std::shared_ptr<curl_slist> resolve_;
  ConnectLimits limits_;
};

// Never destroyed: workers that are still running at exit may be inside libcurl.
Transport& Instance() {
  static Transport* const instance = new Transport();
  return *instance;
}

}  // namespace

HandleLease::HandleLease() : handle_(Instance().CheckOut()) {}

HandleLease::~HandleLease() {
  if (handle_ != nullptr) Instance().CheckIn(handle_);
}

std::shared_ptr<curl_slist> ResolveOverrides() { return Instance().Resolve(); }

ConnectLimits CurrentConnectLimits() { return Instance().Limits(); }

const std::string& UserAgent() { return Instance().UserAgent(); }

}  // namespace corvanta::api::transport

namespace corvanta::api {

void SetResolveOverridesForTesting(std::vector<std::string> entries) {
  transport::Instance().SetResolve(std::move(entries));
}

void SetConnectLimitsForTesting(std::chrono::milliseconds lookupAndTCP, std::chrono::milliseconds tlsHandshake) {
  transport::ConnectLimits limits;
  if (lookupAndTCP.count() > 0) limits.lookupAndTCP = lookupAndTCP;
  if (tlsHandshake.count() > 0) limits.tlsHandshake = tlsHandshake;
  transport::Instance().SetLimits(limits);
}

void CloseIdleConnectionsForTesting() { transport::Instance().DropIdle(); }

}  // namespace corvanta::api

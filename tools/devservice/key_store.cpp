#include "key_store.h"

#include <algorithm>
#include <memory>

#include "api/auth_client.h"
#include "secure_random.h"
#include "state_files.h"

namespace corvanta::devservice {

namespace {

constexpr std::size_t kKeyBodyLength = 48;

bool IsDigest(std::string_view line) {
  return line.size() == 64 &&
         std::all_of(line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<std::unique_ptr<IssuedKeyStore>> IssuedKeyStore::Open(std::string path) {
  std::unique_ptr<IssuedKeyStore> store(new IssuedKeyStore(std::move(path)));
  auto bytes = ReadWholeFile(store->path_);
  if (!bytes) {
    if (bytes.error().IsNotFound()) return store;
    return Fail(bytes.error());
  }
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // No lock is taken because no other thread can reach the store yet. Going through Remember
    // applies the kMaxKeys bound to an overlong file too.
    if (IsDigest(line)) store->Remember(std::string(line));
  }
  return store;
}

void IssuedKeyStore::Remember(std::string digest) {
  if (!digests_.insert(digest).second) return;
  order_.push_back(std::move(digest));
  // With 1000 digests held, the 1001st pushes out the front one.
  while (order_.size() > kMaxKeys) {
    digests_.erase(order_.front());
    order_.pop_front();
  }
}

Result<std::string> IssuedKeyStore::Issue() {
  std::string key = std::string(api::kAPIKeyPrefix) + "-" + RandomAlphanumeric(kKeyBodyLength);
  std::lock_guard lock(mu_);
  Remember(SHA256Hex(key));
  std::string file;
  // Each line takes 64 hex digits and a newline, so 1000 keys make 65,000 bytes.
  file.reserve(order_.size() * 65);
  for (const std::string& digest : order_) {
    file += digest;
    file += '\n';
  }
  if (auto s = WriteFileAtomically(path_, file, 0600); !s) {
    // A key the next run would not know must not be handed out.
    digests_.erase(order_.back());
    order_.pop_back();
    return Fail(Error::Wrap("store issued key", s.error()));
  }
  return key;
}

bool IssuedKeyStore::Contains(std::string_view key) const {
  const std::string digest = SHA256Hex(key);
  std::lock_guard lock(mu_);
  return digests_.contains(digest);
}

}  // namespace corvanta::devservice

// The vault key takes about ten milliseconds of hashing to derive, and the program needs it
// early, to open the key file while it starts. PrepareEncryptionKey runs the derivation on a
// thread of its own meanwhile; deriveEncryptionKey takes that result, once, when the machine
// identity it was derived for is still the current one, and derives afresh otherwise.
#include <openssl/crypto.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "config/vault.h"

namespace corvanta::config {
namespace {

class PreparedKey {
 public:
  // False unless idle: one derivation at a time, and a prepared key waits to be taken.
  bool Begin(std::string identity) {
    std::lock_guard lock(mutex_);
    if (state_ != State::kIdle) return false;
    state_ = State::kRunning;
    identity_ = std::move(identity);
    return true;
  }

  void Finish(Result<VaultKey> key) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::kUnwanted) {
        state_ = State::kIdle;
      } else {
        key_ = std::move(key);
        state_ = State::kReady;
      }
      Wipe(key);
    }
    ready_.notify_all();
  }

  // Returns once no derivation is running (at once when none is).
  void AwaitHashing() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ != State::kRunning && state_ != State::kUnwanted; });
  }

  bool Running() {
    std::lock_guard lock(mutex_);
    return state_ == State::kRunning;
  }

  void Abandon() {
    std::lock_guard lock(mutex_);
    state_ = State::kIdle;
  }

  // The prepared key for `identity`, waiting for it if it is still being derived. A key
  // prepared for another identity is of no use any more and is dropped.
  std::optional<Result<VaultKey>> Take(const std::string& identity) {
    std::unique_lock lock(mutex_);
    if (state_ == State::kIdle || state_ == State::kUnwanted) return std::nullopt;
    if (identity != identity_) {
      if (state_ == State::kRunning) {
        state_ = State::kUnwanted;
      } else {
        Wipe(*key_);
        key_.reset();
        state_ = State::kIdle;
      }
      return std::nullopt;
    }
    ready_.wait(lock, [this] { return state_ != State::kRunning && state_ != State::kUnwanted; });
    if (state_ != State::kReady) return std::nullopt;  // dropped meanwhile for another identity
    std::optional<Result<VaultKey>> taken = std::move(key_);
    Wipe(*key_);
    key_.reset();
    state_ = State::kIdle;
    return taken;
  }

 private:
  enum class State { kIdle, kRunning, kUnwanted, kReady };

  // A moved-from key still holds its bytes.
  static void Wipe(Result<VaultKey>& key) {
    if (key.has_value()) OPENSSL_cleanse(key->data(), key->size());
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::kIdle;
  std::string identity_;
  std::optional<Result<VaultKey>> key_;
};

// Never destroyed: the thread may still be hashing when the program ends.
PreparedKey& Prepared() {
  static PreparedKey* const prepared = new PreparedKey();
  return *prepared;
}

}  // namespace

void PrepareEncryptionKey() {
  // Without a key file there is nothing to open, and no reason to spend the time.
  if (::access(getEncryptedKeyPath().c_str(), F_OK) != 0) return;
  auto identity = getMachineID();
  if (!identity || !Prepared().Begin(*identity)) return;
  try {
    std::thread([identity = std::move(*identity)] { Prepared().Finish(deriveEncryptionKeyFor(identity)); }).detach();
  } catch (const std::system_error&) {
    Prepared().Abandon();  // no thread to spare: the key is derived when it is needed
  }
}

void AwaitKeyPreparation() { Prepared().AwaitHashing(); }

bool KeyPreparationRunning() { return Prepared().Running(); }

Result<VaultKey> deriveEncryptionKey() {
  auto identity = getMachineID();
  if (!identity) return Fail(identity.error());
  if (auto prepared = Prepared().Take(*identity)) return std::move(*prepared);
  return deriveEncryptionKeyFor(*identity);
}

}  // namespace corvanta::config

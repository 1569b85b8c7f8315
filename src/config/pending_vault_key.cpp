// Deriving the vault key takes tens of milliseconds of hashing, about as long as Qt takes to
// start; begun on a worker as the program starts, it is ready when LoadConfig opens the key file.
#include <openssl/crypto.h>
#include <unistd.h>

#include <system_error>

#include "config/vault.h"

namespace corvanta::config {

PendingVaultKey StartDerivingEncryptionKey() {
  PendingVaultKey pending;
  // Without a key file there is nothing to open, and no reason to spend the time.
  if (::access(getEncryptedKeyPath().c_str(), F_OK) != 0) return pending;
  auto identity = getMachineID();
  if (!identity) return pending;
  // The worker writes into storage that wipes itself when its last owner (worker or caller) is done.
  std::shared_ptr<VaultKey> key(new VaultKey{}, [](VaultKey* k) {
    OPENSSL_cleanse(k->data(), k->size());
    delete k;
  });
  try {
    pending.derived = std::async(std::launch::async, [identity = *identity, key]() -> Status {
      auto derived = deriveEncryptionKeyFor(identity);
      if (!derived) return Fail(derived.error());
      *key = *derived;
      OPENSSL_cleanse(derived->data(), derived->size());
      return {};
    });
  } catch (const std::system_error&) {
    return pending;  // no thread to spare: the key is derived where it is needed
  }
  pending.identity = std::move(*identity);
  pending.key = std::move(key);
  return pending;
}

Result<VaultKey> deriveEncryptionKey(PendingVaultKey pending) {
  auto identity = getMachineID();
  if (!identity) return Fail(identity.error());
  // A key derived for another identity (USER changed meanwhile) would not open this user's file.
  if (!pending.derived.valid() || pending.identity != *identity) return deriveEncryptionKeyFor(*identity);
  if (auto derived = pending.derived.get(); !derived) return Fail(derived.error());
  return *pending.key;
}

}  // namespace corvanta::config

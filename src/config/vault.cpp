#include "config/vault.h"

#include <openssl/crypto.h>

#include "common/file_io.h"
#include "common/path.h"
#include "config/config.h"

namespace corvanta::config {
namespace {

// Wipes the vault key when the scope ends, whichever way it ends.
struct KeyWiper {
  VaultKey& key;
  ~KeyWiper() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

std::string getEncryptedKeyPath() { return JoinPath({getDefaultDataDir(), "config.enc"}); }

Status saveEncryptedAPIKey(std::string_view apiKey) {
  auto key = deriveEncryptionKey();
  if (!key) return Fail(key.error());
  KeyWiper wiper{*key};
  auto sealed = encryptAESGCM(apiKey, *key);
  if (!sealed) return Fail(sealed.error());
  const std::string path = getEncryptedKeyPath();
  (void)MkdirAll(DirName(path), 0700);  // a failure here shows up as the write's own error
  return WriteOwnFileInPlace(path, *sealed, 0600);
}

Result<std::string> loadEncryptedAPIKey(PendingVaultKey pending) {
  auto sealed = ReadOwnFile(getEncryptedKeyPath());
  if (!sealed) return Fail(sealed.error());
  auto key = deriveEncryptionKey(std::move(pending));
  if (!key) return Fail(key.error());
  KeyWiper wiper{*key};
  return decryptAESGCM(*sealed, *key);
}

}  // namespace corvanta::config

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/utsname.h>

#include <climits>
#include <cstdlib>

#include "config/vault.h"

namespace corvanta::config {
namespace {

constexpr int kVaultIterations = 100000;

// The vault salt: the client identifier with a version suffix, 19 ASCII bytes. Assembled on
// each use rather than kept as one string in the binary. Changing it makes every existing key
// file unreadable.
std::string vaultSalt() {
  std::string salt;
  salt.reserve(19);
  salt += "corv";
  salt += "anta";
  salt += '-';
  salt += "desk";
  salt += "top";
  salt += "-v";
  salt += '1';
  return salt;
}

std::string hostName() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.nodename;
}

std::string userName() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  const char* username = std::getenv("USERNAME");
  return username != nullptr ? username : "";
}

}  // namespace

Result<std::string> getMachineID() { return hostName() + "-" + userName(); }

Status pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterations, std::span<std::uint8_t> out) {
  if (password.size() > static_cast<std::size_t>(INT_MAX) || salt.size() > static_cast<std::size_t>(INT_MAX) ||
      out.size() > static_cast<std::size_t>(INT_MAX) || iterations < 1) {
    return Fail(Error("pbkdf2: parameters out of range", ErrorDomain::kCrypto, kCryptoLibrary));
  }
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    ERR_clear_error();
    return Fail(Error("pbkdf2: the library failed", ErrorDomain::kCrypto, kCryptoLibrary));
  }
  return {};
}

Result<VaultKey> deriveEncryptionKeyFor(std::string_view identity) {
  // Derived straight into the returned value so no other copy of the key is left behind.
  Result<VaultKey> key(std::in_place);
  auto derived = pbkdf2HMACSHA256(identity, vaultSalt(), kVaultIterations, *key);
  if (!derived) {
    OPENSSL_cleanse(key->data(), key->size());
    return Fail(derived.error());
  }
  return key;
}

}  // namespace corvanta::config

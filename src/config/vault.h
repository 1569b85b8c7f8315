#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta::config {

using VaultKey = std::array<std::uint8_t, 32>;

// Codes of the ErrorDomain::kCrypto errors below, so callers can tell them apart.
enum CryptoErrorCode : int {
  kCryptoKeySize = 1,           // not a 32-byte key
  kCryptoCiphertextTooShort,    // "ciphertext too short": fewer bytes than a nonce
  kCryptoAuthenticationFailed,  // wrong key, damaged data, or no room for a tag
  kCryptoRandomSource,          // the OS random source failed
  kCryptoLibrary,               // any other failure inside the crypto library
};

// "<data folder>/config.enc".
[[nodiscard]] std::string getEncryptedKeyPath();
// A vault key being derived on a worker, for the machine identity of the moment it started.
// Empty (`derived` not valid) when none was started.
struct PendingVaultKey {
  std::string identity;
  std::shared_ptr<VaultKey> key;  // written by the worker; wiped when its last owner lets go
  std::future<Status> derived;    // ready once `key` holds the key
};

// "<host name>-<USER, else USERNAME>"; never fails.
[[nodiscard]] Result<std::string> getMachineID();
// Starts deriving the vault key for the current machine identity on a worker, when there is a
// key file to open; otherwise, or when no thread can be had, returns an empty record.
[[nodiscard]] PendingVaultKey StartDerivingEncryptionKey();
// PBKDF2-HMAC-SHA256 over the machine identity with the built-in salt, 100000 rounds: `pending`'s
// key when it was started for the current identity, else derived afresh.
[[nodiscard]] Result<VaultKey> deriveEncryptionKey(PendingVaultKey pending = {});
// The same for a given identity, always computed afresh.
[[nodiscard]] Result<VaultKey> deriveEncryptionKeyFor(std::string_view identity);
// PBKDF2 (RFC 8018) with HMAC-SHA-256 filling all of `out`; the primitive under
// deriveEncryptionKey.
[[nodiscard]] Status pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterations,
                                      std::span<std::uint8_t> out);

// nonce(12) | ciphertext | tag(16).
[[nodiscard]] Result<std::string> encryptAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key);
[[nodiscard]] Result<std::string> decryptAESGCM(std::string_view sealed, std::span<const std::uint8_t> key);

[[nodiscard]] Status saveEncryptedAPIKey(std::string_view apiKey);
// Opens the key file with deriveEncryptionKey(pending).
[[nodiscard]] Result<std::string> loadEncryptedAPIKey(PendingVaultKey pending = {});

}  // namespace corvanta::config

#pragma once

#include <array>
#include <cstdint>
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
// "<host name>-<USER, else USERNAME>"; never fails.
[[nodiscard]] Result<std::string> getMachineID();
// PBKDF2-HMAC-SHA256 over the machine identity with the built-in salt, 100000 rounds.
[[nodiscard]] Result<VaultKey> deriveEncryptionKey();
// The same for a given identity, always computed afresh.
[[nodiscard]] Result<VaultKey> deriveEncryptionKeyFor(std::string_view identity);
// When a key file is there, starts deriving the key on a thread of its own so that it is ready
// when the file is opened; the next deriveEncryptionKey takes it (once), if the machine identity
// is still the one it was derived for.
void PrepareEncryptionKey();
// Returns once the key PrepareEncryptionKey set out to derive is derived (at once when none is
// being derived): for work of its own thread that should not compete with it for a core.
void AwaitKeyPreparation();
// True while the key PrepareEncryptionKey set out to derive is still being derived.
[[nodiscard]] bool KeyPreparationRunning();
// Sets OpenSSL's AES-256-GCM up ahead of the first use (the library builds its table of ciphers
// on the first one, which costs more than opening the key file), so that a caller with time to
// spare can take that cost off the next loadEncryptedAPIKey or saveEncryptedAPIKey.
void PrepareCipher();
// PBKDF2 (RFC 8018) with HMAC-SHA-256 filling all of `out`; the primitive under
// deriveEncryptionKey.
[[nodiscard]] Status pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterations,
                                      std::span<std::uint8_t> out);

// nonce(12) | ciphertext | tag(16).
[[nodiscard]] Result<std::string> encryptAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key);
[[nodiscard]] Result<std::string> decryptAESGCM(std::string_view sealed, std::span<const std::uint8_t> key);

[[nodiscard]] Status saveEncryptedAPIKey(std::string_view apiKey);
[[nodiscard]] Result<std::string> loadEncryptedAPIKey();

}  // namespace corvanta::config

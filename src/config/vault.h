#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta::config {

using VaultKey = std::array<std::uint8_t, 32>;

// "<data folder>/config.enc".
[[nodiscard]] std::string getEncryptedKeyPath();
// "<host name>-<USER, else USERNAME>"; never fails.
[[nodiscard]] Result<std::string> getMachineID();
// PBKDF2-HMAC-SHA256 over the machine identity with the built-in salt, 100000 rounds.
[[nodiscard]] Result<VaultKey> deriveEncryptionKey();

// nonce(12) | ciphertext | tag(16).
[[nodiscard]] Result<std::string> encryptAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key);
[[nodiscard]] Result<std::string> decryptAESGCM(std::string_view sealed, std::span<const std::uint8_t> key);

[[nodiscard]] Status saveEncryptedAPIKey(std::string_view apiKey);
[[nodiscard]] Result<std::string> loadEncryptedAPIKey();

}  // namespace corvanta::config

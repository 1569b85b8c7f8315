#pragma once

// AES-256-GCM with a caller-chosen nonce. A nonce must never be used twice under one key:
// program code seals only through encryptAESGCM, which draws a fresh nonce each time; this
// entry point exists for known-answer tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvanta::config {

inline constexpr std::size_t kAESGCMNonceSize = 12;
inline constexpr std::size_t kAESGCMTagSize = 16;
inline constexpr std::size_t kAES256KeySize = 32;

// nonce | ciphertext | tag, no additional authenticated data.
[[nodiscard]] Result<std::string> sealAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t, kAESGCMNonceSize> nonce);

}  // namespace corvanta::config

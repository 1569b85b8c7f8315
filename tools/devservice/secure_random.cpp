/*
 * Wraps OpenSSL's random source, SHA-256 and constant-time comparison for the rest of the service.
 * A failure in the random source or the digest ends the process, so callers have no error to
 * handle.
 */
#include "secure_random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace corvanta::devservice {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

[[noreturn]] void RandomSourceFailed() {
  std::fputs("corvanta-devservice: the random source failed\n", stderr);
  std::abort();
}

}  // namespace

std::string RandomAlphanumeric(std::size_t length) {
  // Bytes at or above the largest multiple of 62 are dropped so every character is equally likely.
  constexpr unsigned kLimit = 256 - (256 % kAlphabet.size());
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 64> buf{};
  while (out.size() < length) {
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) RandomSourceFailed();
    for (unsigned char b : buf) {
      // 256 % 62 is 8, so kLimit is 248. Byte 247 maps to index 61, the character '9'; bytes 248
      // to 255 would wrap to indexes 0 to 7 and make 'A' to 'H' more frequent.
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string SHA256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    std::fputs("corvanta-devservice: SHA-256 failed\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half comes first, so byte 0xa3 becomes "a3".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal, and their data pointers, which may be null, are not passed on.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvanta::devservice

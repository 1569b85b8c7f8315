// The vault key is derived at every start. OpenSSL's PKCS5_PBKDF2_HMAC goes through the EVP
// layer for each of the 100,000 rounds (a context copy and a provider call per hash), which
// costs several times the hashing itself; the rounds below run on the plain SHA-256 calls,
// which OpenSSL 3 keeps but marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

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
  constexpr std::size_t kBlock = SHA256_CBLOCK;          // 64
  constexpr std::size_t kDigest = SHA256_DIGEST_LENGTH;  // 32

  // HMAC (RFC 2104): the key padded to a block, hashed first when it is longer than one. The
  // inner and outer states after the padded key are computed once and copied for each round.
  std::array<unsigned char, kBlock> key{};
  if (password.size() > kBlock) {
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.data());
  } else if (!password.empty()) {
    std::memcpy(key.data(), password.data(), password.size());
  }
  std::array<unsigned char, kBlock> pad{};
  SHA256_CTX inner, outer, ctx;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(key[i] ^ 0x36);
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad.data(), kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(key[i] ^ 0x5c);
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad.data(), kBlock);

  // PBKDF2 (RFC 8018): T_i = U_1 ^ ... ^ U_c, U_1 = PRF(P, S || INT(i)), U_j = PRF(P, U_j-1).
  std::array<unsigned char, kDigest> u{}, t{};
  std::size_t produced = 0;
  for (std::uint32_t block = 1; produced < out.size(); ++block) {
    const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                    static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
    ctx = inner;
    SHA256_Update(&ctx, salt.data(), salt.size());
    SHA256_Update(&ctx, index, sizeof index);
    SHA256_Final(u.data(), &ctx);
    ctx = outer;
    SHA256_Update(&ctx, u.data(), kDigest);
    SHA256_Final(u.data(), &ctx);
    t = u;
    // Every later message is one digest long, so each hash is a single compression of a block
    // laid out once: the digest, then SHA-256's padding for a (64 + 32)-byte message. Running
    // the compression directly skips the buffering, padding and wiping of SHA256_Final.
    std::array<unsigned char, kBlock> message{};
    std::memcpy(message.data(), u.data(), kDigest);
    message[kDigest] = 0x80;
    constexpr std::uint32_t kMessageBits = (kBlock + kDigest) * 8;
    message[kBlock - 2] = static_cast<unsigned char>(kMessageBits >> 8);
    message[kBlock - 1] = static_cast<unsigned char>(kMessageBits);
    const auto digestInto = [&message](const SHA256_CTX& state) {
      for (std::size_t w = 0; w < kDigest / 4; ++w) {
        message[4 * w] = static_cast<unsigned char>(state.h[w] >> 24);
        message[4 * w + 1] = static_cast<unsigned char>(state.h[w] >> 16);
        message[4 * w + 2] = static_cast<unsigned char>(state.h[w] >> 8);
        message[4 * w + 3] = static_cast<unsigned char>(state.h[w]);
      }
    };
    for (int round = 1; round < iterations; ++round) {
      ctx = inner;
      SHA256_Transform(&ctx, message.data());
      digestInto(ctx);
      ctx = outer;
      SHA256_Transform(&ctx, message.data());
      digestInto(ctx);
      for (std::size_t k = 0; k < kDigest; ++k) t[k] ^= message[k];
    }
    OPENSSL_cleanse(message.data(), message.size());
    const std::size_t n = std::min(kDigest, out.size() - produced);
    std::memcpy(out.data() + produced, t.data(), n);
    produced += n;
  }

  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(u.data(), u.size());
  OPENSSL_cleanse(t.data(), t.size());
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return {};
}

Result<VaultKey> deriveEncryptionKeyFor(std::string_view identity) {
  // Derived straight into the returned value so no other copy of the key is left behind.
  Result<VaultKey> key(std::in_place);
  auto derived = pbkdf2HMACSHA256(identity, vaultSalt(), kVaultIterations, *key);
  if (!derived) return Fail(derived.error());
  return key;
}

}  // namespace corvanta::config

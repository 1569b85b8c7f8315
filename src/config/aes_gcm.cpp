/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL. encryptAESGCM draws a random
 * nonce and passes it to sealAESGCM, which puts it in front of the ciphertext and the tag behind;
 * decryptAESGCM splits that layout apart again. Both directions check the key size before
 * NewGCMContext, which hands OpenSSL a bare key pointer without a length. Failures come back as
 * crypto-domain errors.
 */
#include "config/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "config/vault.h"

namespace corvanta::config {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The library's own reason for the last failure, emptying its error queue.
std::string LibraryReason() {
  const unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  // Entries left in the queue could be reported as the reason for a later, unrelated failure on
  // this thread.
  ERR_clear_error();
  return reason.empty() ? "unknown error" : reason;
}

Error LibraryError(std::string_view step) {
  return Error("cipher: " + std::string(step) + ": " + LibraryReason(), ErrorDomain::kCrypto, kCryptoLibrary);
}

// Leaves out the library's reason, so input too short for a tag, oversized input and a tag
// mismatch all read alike to the caller.
Error AuthenticationError() {
  ERR_clear_error();
  return Error("cipher: message authentication failed", ErrorDomain::kCrypto, kCryptoAuthenticationFailed);
}

Status CheckKey(std::span<const std::uint8_t> key) {
  if (key.size() == kAES256KeySize) return {};
  return Fail(Error("cipher: invalid key size " + std::to_string(key.size()) + " (AES-256 takes 32 bytes)",
                    ErrorDomain::kCrypto, kCryptoKeySize));
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A context keyed for GCM with a 12-byte nonce, for sealing or opening.
Result<CipherContext> NewGCMContext(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, bool seal) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(LibraryError("new context"));
  // The cipher is selected first, without key or nonce, because the nonce length must be set
  // before the second init call reads the nonce.
  const int ok = seal ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                      : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1) return Fail(LibraryError("init"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) {
    return Fail(LibraryError("nonce size"));
  }
  const int keyed = seal ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data())
                         : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data());
  if (keyed != 1) return Fail(LibraryError("key"));
  return ctx;
}

}  // namespace

Result<std::string> sealAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t, kAESGCMNonceSize> nonce) {
  if (auto ok = CheckKey(key); !ok) return Fail(ok.error());
  // OpenSSL takes lengths as int, so the whole output, 28 bytes longer than the plaintext, has to
  // fit in INT_MAX. Subtracting from the constant avoids an overflow that adding to the size could
  // cause.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kAESGCMNonceSize - kAESGCMTagSize) {
    return Fail(Error("cipher: message too large", ErrorDomain::kCrypto, kCryptoLibrary));
  }
  auto ctx = NewGCMContext(key, nonce, /*seal=*/true);
  if (!ctx) return Fail(ctx.error());

  // Allocated once at its final size and filled in place: 5 bytes of plaintext give 12 + 5 + 16 =
  // 33 bytes, with the ciphertext at offset 12 and the tag at 17.
  std::string out(kAESGCMNonceSize + plaintext.size() + kAESGCMTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* body = Bytes(out) + kAESGCMNonceSize;
  int written = 0;
  // An empty plaintext skips the update but is still sealed: the result is 28 bytes, nonce and
  // tag.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx->get(), body, &written, Bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return Fail(LibraryError("seal"));
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx->get(), body + written, &tail) != 1) return Fail(LibraryError("seal"));
  // GCM adds no padding, so the ciphertext must be as long as the plaintext; the tag's position
  // below relies on it.
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) return Fail(LibraryError("seal"));
  // The tag can be fetched only after the final call has completed it.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAESGCMTagSize),
                          body + plaintext.size()) != 1) {
    return Fail(LibraryError("tag"));
  }
  return out;
}

Result<std::string> encryptAESGCM(std::string_view plaintext, std::span<const std::uint8_t> key) {
  if (auto ok = CheckKey(key); !ok) return Fail(ok.error());
  std::array<std::uint8_t, kAESGCMNonceSize> nonce{};
  // Sealing stops when the random source fails: going on would use the array's initial value each
  // time, and GCM loses its protection when a nonce repeats under one key.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return Fail(Error("crypto/rand: " + LibraryReason(), ErrorDomain::kCrypto, kCryptoRandomSource));
  }
  return sealAESGCM(plaintext, key, nonce);
}

Result<std::string> decryptAESGCM(std::string_view sealed, std::span<const std::uint8_t> key) {
  if (auto ok = CheckKey(key); !ok) return Fail(ok.error());
  // Under 12 bytes has its own error code; 12 to 27 bytes, a nonce without room for a tag, counts
  // as failed authentication.
  if (sealed.size() < kAESGCMNonceSize) {
    return Fail(Error("ciphertext too short", ErrorDomain::kCrypto, kCryptoCiphertextTooShort));
  }
  // Too short to hold a tag cannot authenticate, whatever the key.
  if (sealed.size() < kAESGCMNonceSize + kAESGCMTagSize) return Fail(AuthenticationError());
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) return Fail(AuthenticationError());

  const auto* raw = Bytes(sealed);
  const std::span<const std::uint8_t> nonce(raw, kAESGCMNonceSize);
  // Of 33 sealed bytes, the first 12 are the nonce, the next 5 the ciphertext and the last 16 the
  // tag. Exactly 28 bytes leave an empty ciphertext, which is valid.
  const std::string_view ciphertext =
      sealed.substr(kAESGCMNonceSize, sealed.size() - kAESGCMNonceSize - kAESGCMTagSize);
  std::array<std::uint8_t, kAESGCMTagSize> tag{};
  std::copy_n(raw + sealed.size() - kAESGCMTagSize, kAESGCMTagSize, tag.begin());

  auto ctx = NewGCMContext(key, nonce, /*seal=*/false);
  if (!ctx) return Fail(ctx.error());

  std::string plaintext(ciphertext.size(), '\0');
  // The library writes plaintext before it checks the tag; none of it may outlive a failure.
  const auto wipe = [&plaintext] { OPENSSL_cleanse(plaintext.data(), plaintext.size()); };
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx->get(), Bytes(plaintext), &written, Bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    wipe();
    return Fail(LibraryError("open"));
  }
  // The expected tag has to be in the context before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    wipe();
    return Fail(LibraryError("tag"));
  }
  int tail = 0;
  // A mismatch here means the key, nonce, ciphertext or tag is not the one used in sealing; GCM
  // cannot tell which.
  if (EVP_DecryptFinal_ex(ctx->get(), Bytes(plaintext) + written, &tail) != 1) {
    wipe();
    return Fail(AuthenticationError());
  }
  return plaintext;
}

}  // namespace corvanta::config

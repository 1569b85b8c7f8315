// Known-answer and failure tests for the vault's primitives: PBKDF2-HMAC-SHA256 and AES-256-GCM.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/aes_gcm.h"
#include "config/vault.h"

namespace corvanta::config {
namespace {

// Compares the key derivation and the cipher with published answers, then checks how the cipher
// treats fresh nonces, damaged data and wrong key sizes. Vectors are kept as hex: FromHex and
// KeyBytes turn them into bytes, and ToHex turns results back so that a mismatch prints readably.
// FromHex takes two digits at a time and ignores an odd last one. The cipher tests share kGCMCases
// and one layout, a 12-byte nonce, the ciphertext, then a 16-byte tag, so joining a vector's hex
// fields gives the whole sealed text.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The loop variable is unsigned because plain char may be signed, and a byte such as 0xac would
// then shift to a negative index. As it is, 0xac gives 10 and 12, the digits a and c.
std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

std::vector<std::uint8_t> KeyBytes(std::string_view hex) {
  const std::string raw = FromHex(hex);
  return {raw.begin(), raw.end()};
}

// Password and salt are std::string so that they can hold a NUL byte, as one case does with
// explicit lengths.
struct PBKDF2Case {
  std::string password;
  std::string salt;
  int iterations;
  std::string expectedHex;
};

TEST(PBKDF2Test, KnownAnswers) {
  const PBKDF2Case cases[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      // The widely published HMAC-SHA256 counterparts of the RFC 6070 vectors.
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
      // Keys of exactly one block and longer (HMAC hashes the latter first), as a long host
      // and user name give; expected values from Python's hashlib.
      {std::string(64, 'x'), "salt", 3,
       "0582d52c2133ec90a168409527adb1a18782d00151ca2939679a72dedca074b51b50f288b23669c7"},
      {"host-name-that-is-rather-long.example.internal.corp-with-a-long-user-name", "corvanta-desktop-v1", 1000,
       "4bf381331acc81fc8f36542ca1d116af755f094bb949f805b0c8e565985ce715"},
  };
  for (const auto& c : cases) {
    // The size of the buffer sets how many bytes are derived. 80 hex digits ask for 40 bytes, one
    // full SHA-256 block of 32 and 8 bytes of a second; 32 digits ask for part of one block.
    std::vector<std::uint8_t> out(c.expectedHex.size() / 2);
    ASSERT_TRUE(pbkdf2HMACSHA256(c.password, c.salt, c.iterations, out)) << c.password;
    EXPECT_EQ(ToHex(std::string(out.begin(), out.end())), c.expectedHex)
        << c.password << " / " << c.salt << " / " << c.iterations;
  }
}

// All values are hex. Tests below pick vectors by position, [2] for its key and [3] for the damage
// cases, so new ones belong at the end of the table.
struct GCMCase {
  const char* name;
  std::string keyHex;
  std::string nonceHex;
  std::string plaintextHex;
  std::string ciphertextHex;
  std::string tagHex;
};

// NIST vectors with a 96-bit IV and no additional data.
const GCMCase kGCMCases[] = {
    {"McGrew-Viega GCM test case 13 (empty)", std::string(64, '0'), std::string(24, '0'), "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"McGrew-Viega GCM test case 14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"McGrew-Viega GCM test case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"CAVS gcmEncryptExtIV256 count 0, PT 128", "31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22",
     "0d18e06c7c725ac9e362e1ce", "2db5168e932556f8089a0622981d017d", "fa4362189661d163fcd6a56d8bf0405a",
     "d636ac1bbedd5cc3ee727dc2ab4a9489"},
};

TEST(AESGCMTest, SealsKnownAnswersAsNonceCiphertextTag) {
  for (const auto& c : kGCMCases) {
    const auto key = KeyBytes(c.keyHex);
    const std::string nonceBytes = FromHex(c.nonceHex);
    // The array has a fixed size and the copy runs for as long as the vector's nonce, so nonceHex
    // must be exactly 24 digits.
    std::array<std::uint8_t, kAESGCMNonceSize> nonce{};
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    auto sealed = sealAESGCM(FromHex(c.plaintextHex), key, nonce);
    ASSERT_TRUE(sealed) << c.name << ": " << sealed.error().message();
    EXPECT_EQ(ToHex(*sealed), c.nonceHex + c.ciphertextHex + c.tagHex) << c.name;
  }
}

TEST(AESGCMTest, OpensKnownAnswers) {
  for (const auto& c : kGCMCases) {
    // No nonce is passed: decryptAESGCM has to take it from the front of the data.
    auto opened = decryptAESGCM(FromHex(c.nonceHex + c.ciphertextHex + c.tagHex), KeyBytes(c.keyHex));
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
    EXPECT_EQ(ToHex(*opened), c.plaintextHex) << c.name;
  }
}

TEST(AESGCMTest, EncryptDrawsAFreshNonceEachTime) {
  const auto key = KeyBytes(kGCMCases[2].keyHex);
  auto first = encryptAESGCM("sk-same-key", key);
  auto second = encryptAESGCM("sk-same-key", key);
  ASSERT_TRUE(first && second);
  // The 11 is the length of "sk-same-key": 12 + 11 + 16 = 39 bytes.
  EXPECT_EQ(first->size(), kAESGCMNonceSize + 11 + kAESGCMTagSize);
  // Under one key, a repeated GCM nonce repeats the keystream and exposes how two texts differ, so
  // equal input must still get different nonces.
  EXPECT_NE(first->substr(0, kAESGCMNonceSize), second->substr(0, kAESGCMNonceSize));
  EXPECT_NE(*first, *second);
  for (const auto* sealed : {&*first, &*second}) {
    auto opened = decryptAESGCM(*sealed, key);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, "sk-same-key");
  }

  // Empty text is valid input: it seals to nonce and tag alone, 12 + 16 = 28 bytes, and opens to
  // "" as a success.
  auto empty = encryptAESGCM("", key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 28u);
  auto openedEmpty = decryptAESGCM(*empty, key);
  ASSERT_TRUE(openedEmpty);
  EXPECT_EQ(*openedEmpty, "");
}

TEST(AESGCMTest, RejectsWhatDoesNotAuthenticate) {
  // This vector has 16 bytes of ciphertext, so bytes 0 to 11 are the nonce, 12 to 27 the
  // ciphertext and 28 to 43 the tag. The offsets in the cases below rely on that.
  const GCMCase& vector = kGCMCases[3];
  const auto key = KeyBytes(vector.keyHex);
  const std::string good = FromHex(vector.nonceHex + vector.ciphertextHex + vector.tagHex);
  auto flipped = [&](std::size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    return bad;
  };
  auto wrongKey = key;
  wrongKey[31] ^= 0x80;

  struct Case {
    const char* name;
    std::string data;
    std::vector<std::uint8_t> key;
    const char* message;
    int code;
  };
  // The two errors divide at the nonce size: 11 bytes can't hold a nonce and are too short, while
  // 12 to 27 bytes hold one but no full tag and count as failed authentication.
  const Case cases[] = {
      {"wrong key", good, wrongKey, "cipher: message authentication failed", kCryptoAuthenticationFailed},
      {"nonce damaged", flipped(0), key, "cipher: message authentication failed", kCryptoAuthenticationFailed},
      {"ciphertext damaged", flipped(12), key, "cipher: message authentication failed", kCryptoAuthenticationFailed},
      {"tag damaged", flipped(good.size() - 1), key, "cipher: message authentication failed",
       kCryptoAuthenticationFailed},
      {"tag cut off", good.substr(0, good.size() - 1), key, "cipher: message authentication failed",
       kCryptoAuthenticationFailed},
      {"nonce only, 12 bytes", good.substr(0, 12), key, "cipher: message authentication failed",
       kCryptoAuthenticationFailed},
      {"27 bytes, no room for a tag", good.substr(0, 27), key, "cipher: message authentication failed",
       kCryptoAuthenticationFailed},
      {"11 bytes", good.substr(0, 11), key, "ciphertext too short", kCryptoCiphertextTooShort},
      {"empty", "", key, "ciphertext too short", kCryptoCiphertextTooShort},
  };
  for (const auto& c : cases) {
    auto opened = decryptAESGCM(c.data, c.key);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message(), c.message) << c.name;
    EXPECT_TRUE(opened.error().Is(ErrorDomain::kCrypto, c.code)) << c.name;
  }
}

TEST(AESGCMTest, OnlyTakesA32ByteKey) {
  // 16 and 24 bytes are valid AES key lengths, yet they are refused here like 31 and 33.
  for (std::size_t size : {0u, 16u, 24u, 31u, 33u}) {
    const std::vector<std::uint8_t> key(size, 0x42);
    auto sealed = encryptAESGCM("text", key);
    ASSERT_FALSE(sealed) << size;
    EXPECT_TRUE(sealed.error().Is(ErrorDomain::kCrypto, kCryptoKeySize)) << size;
    // 40 bytes leave room for nonce and tag, so the key size is what has to be reported, not short
    // data.
    auto opened = decryptAESGCM(std::string(40, 'x'), key);
    ASSERT_FALSE(opened) << size;
    EXPECT_TRUE(opened.error().Is(ErrorDomain::kCrypto, kCryptoKeySize)) << size;
  }
}

}  // namespace
}  // namespace corvanta::config

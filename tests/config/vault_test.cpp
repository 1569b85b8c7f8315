// The sealed key file: bound to host and user, laid out nonce | ciphertext | tag.
#include "config/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/test_helpers.h"
#include "support/temp_home.h"

namespace corvanta::config {
namespace {

using testing::InodeOf;
using testing::ModeOf;
using testing::ReadFileOrEmpty;
using testing::ScopedUmask;
using testing::SetEnv;
using testing::TempHome;
using testing::WriteFileOrFail;

// The user the vault binds its key to, for the rest of the test (a TempHome puts both back).
void SetUser(std::optional<std::string> user, std::optional<std::string> username = std::nullopt) {
  SetEnv("USER", user);
  SetEnv("USERNAME", username);
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

TEST(VaultTest, MachineIdentityIsHostThenUser) {
  TempHome home;
  struct Case {
    std::optional<std::string> user, username;
    std::string expectedUser;
  };
  const Case cases[] = {
      {"alice", std::nullopt, "alice"},
      {"alice", "bob", "alice"},
      {"", "bob", "bob"},
      {std::nullopt, "bob", "bob"},
      {"", "", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SetUser(c.user, c.username);
    auto id = getMachineID();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, HostName() + "-" + c.expectedUser)
        << c.user.value_or("<unset>") << "/" << c.username.value_or("<unset>");
  }
}

std::string Hex(const VaultKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Pins the salt, the round count and the key length: changing any of them makes every existing
// key file unreadable. The expected keys were computed once with Python's
// hashlib.pbkdf2_hmac("sha256", identity, b"corvanta-desktop-v1", 100000, 32) and agree with
// `openssl kdf ... PBKDF2`.
TEST(VaultTest, VaultKeyOfAFixedIdentityIsPinned) {
  struct Case {
    const char* identity;
    const char* keyHex;
  };
  const Case cases[] = {
      {"workstation.example-alice", "98a1ef77c26d59c99ff44bbc58f20580104bf2b6903e9e75a9eeeba256f9e4d0"},
      {"workstation.example-", "49e3ffebc1231af24aecade535c797f0ff8ebaf2302e7a75dae0dc0d0459f7be"},
  };
  for (const auto& c : cases) {
    auto key = deriveEncryptionKeyFor(c.identity);
    ASSERT_TRUE(key) << c.identity << ": " << key.error().message();
    EXPECT_EQ(Hex(*key), c.keyHex) << c.identity;
  }
}

// The vault key is the one of "<host>-<user>", the host name as gethostname reports it.
TEST(VaultTest, VaultKeyIsThatOfTheMachineIdentity) {
  TempHome home;
  SetUser("tester");
  auto key = deriveEncryptionKey();
  auto expected = deriveEncryptionKeyFor(HostName() + "-tester");
  ASSERT_TRUE(key && expected);
  EXPECT_EQ(*key, *expected);
}

TEST(VaultTest, KeyFileIsBoundToTheUserName) {
  TempHome home;
  SetUser("alice");
  ASSERT_TRUE(saveEncryptedAPIKey("sk-alice"));
  WriteFileOrFail(getConfigPath(), "{}");

  auto asAlice = loadEncryptedAPIKey();
  ASSERT_TRUE(asAlice) << asAlice.error().message();
  EXPECT_EQ(*asAlice, "sk-alice");

  SetUser("bob");
  auto asBob = loadEncryptedAPIKey();
  ASSERT_FALSE(asBob);
  EXPECT_EQ(asBob.error().message(), "cipher: message authentication failed");
  EXPECT_TRUE(asBob.error().Is(ErrorDomain::kCrypto, kCryptoAuthenticationFailed));
  auto loaded = LoadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->APIKey, "");

  // With USER empty the identity falls back to USERNAME.
  SetUser("", "alice");
  auto viaUsername = loadEncryptedAPIKey();
  ASSERT_TRUE(viaUsername) << viaUsername.error().message();
  EXPECT_EQ(*viaUsername, "sk-alice");
}

// The key the program starts deriving as it starts opens the file as a fresh one would, for the
// user of the moment it is collected: one started for another user (USER changed meanwhile) is
// not used.
TEST(VaultTest, KeyDerivedAheadOpensTheFileForTheUserOfNow) {
  TempHome home;
  SetUser("alice");
  ASSERT_TRUE(saveEncryptedAPIKey("sk-alice"));
  struct Case {
    const char* startedFor;
    const char* collectedBy;
    bool opens;
  };
  const Case cases[] = {
      {"alice", "alice", true},
      {"alice", "bob", false},
      {"bob", "alice", true},
  };
  for (const auto& c : cases) {
    SetUser(c.startedFor);
    PendingVaultKey pending = StartDerivingEncryptionKey();
    EXPECT_TRUE(pending.derived.valid()) << c.startedFor;
    SetUser(c.collectedBy);
    auto opened = loadEncryptedAPIKey(std::move(pending));
    if (c.opens) {
      ASSERT_TRUE(opened) << c.startedFor << " -> " << c.collectedBy << ": " << opened.error().message();
      EXPECT_EQ(*opened, "sk-alice");
    } else {
      ASSERT_FALSE(opened) << c.startedFor << " -> " << c.collectedBy;
      EXPECT_TRUE(opened.error().Is(ErrorDomain::kCrypto, kCryptoAuthenticationFailed)) << opened.error().message();
    }
  }

  // LoadConfig collects it the same way.
  SetUser("alice");
  WriteFileOrFail(getConfigPath(), "{}");
  auto loaded = LoadConfig(StartDerivingEncryptionKey());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->APIKey, "sk-alice");
}

// No key file, nothing to open: no derivation is started, and the load reports the missing file.
TEST(VaultTest, NoKeyFileStartsNoDerivation) {
  TempHome home;
  SetUser("alice");
  PendingVaultKey pending = StartDerivingEncryptionKey();
  EXPECT_FALSE(pending.derived.valid());
  auto opened = loadEncryptedAPIKey(std::move(pending));
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().IsNotFound()) << opened.error().message();
}

TEST(VaultTest, SavesAPrivateFileTwentyEightBytesLongerThanTheKey) {
  ScopedUmask mask(022);
  TempHome home;
  ASSERT_TRUE(saveEncryptedAPIKey(""));
  EXPECT_EQ(ModeOf(home.dataDir()), 0700);
  EXPECT_EQ(ModeOf(getEncryptedKeyPath()), 0600);
  EXPECT_EQ(ReadFileOrEmpty(getEncryptedKeyPath()).size(), 28u);
  auto empty = loadEncryptedAPIKey();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");

  // A second save rewrites the same file in place, keeps a mode someone chose, and uses a new
  // nonce; both files open to the same key. (The mode lets its owner write, so the save works
  // for any user: one that does not would be written only by root, who ignores modes.)
  ASSERT_TRUE(saveEncryptedAPIKey("sk-twice"));
  const std::string first = ReadFileOrEmpty(getEncryptedKeyPath());
  ASSERT_EQ(::chmod(getEncryptedKeyPath().c_str(), 0640), 0);
  const ino_t inode = InodeOf(getEncryptedKeyPath());
  ASSERT_TRUE(saveEncryptedAPIKey("sk-twice"));
  const std::string second = ReadFileOrEmpty(getEncryptedKeyPath());
  EXPECT_EQ(ModeOf(getEncryptedKeyPath()), 0640);
  EXPECT_EQ(InodeOf(getEncryptedKeyPath()), inode);
  EXPECT_EQ(second.size(), 28u + 8u);
  EXPECT_NE(first, second);
  for (const std::string& sealed : {first, second}) {
    WriteFileOrFail(getEncryptedKeyPath(), sealed);
    auto opened = loadEncryptedAPIKey();
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, "sk-twice");
  }
}

TEST(VaultTest, LoadFailures) {
  TempHome home;
  {
    auto missing = loadEncryptedAPIKey();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().message();
    EXPECT_EQ(missing.error().message(), "open " + getEncryptedKeyPath() + ": No such file or directory");
  }
  (void)DefaultConfig();
  struct Case {
    std::size_t size;
    const char* message;
    int code;
  };
  const Case cases[] = {
      {0, "ciphertext too short", kCryptoCiphertextTooShort},
      {11, "ciphertext too short", kCryptoCiphertextTooShort},
      {12, "cipher: message authentication failed", kCryptoAuthenticationFailed},
      {28, "cipher: message authentication failed", kCryptoAuthenticationFailed},
      {60, "cipher: message authentication failed", kCryptoAuthenticationFailed},
  };
  for (const auto& c : cases) {
    WriteFileOrFail(getEncryptedKeyPath(), std::string(c.size, '\x5a'));
    auto opened = loadEncryptedAPIKey();
    ASSERT_FALSE(opened) << c.size;
    EXPECT_EQ(opened.error().message(), c.message) << c.size;
    EXPECT_TRUE(opened.error().Is(ErrorDomain::kCrypto, c.code)) << c.size;
  }

  // One flipped bit anywhere in a good file is caught.
  ASSERT_TRUE(saveEncryptedAPIKey("sk-good"));
  const std::string good = ReadFileOrEmpty(getEncryptedKeyPath());
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, good.size() - 1}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    WriteFileOrFail(getEncryptedKeyPath(), bad);
    auto opened = loadEncryptedAPIKey();
    ASSERT_FALSE(opened) << at;
    EXPECT_TRUE(opened.error().Is(ErrorDomain::kCrypto, kCryptoAuthenticationFailed)) << at;
  }
}

}  // namespace
}  // namespace corvanta::config

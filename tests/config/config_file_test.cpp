// The configuration file on disk: where it lives, how it is created, read and rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "config/test_helpers.h"
#include "config/vault.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvanta::config {
namespace {

using testing::Exists;
using testing::InodeOf;
using testing::ModeOf;
using testing::ReadFileOrEmpty;
using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempHome;
using testing::WriteFileOrFail;

// HOME changes between calls within one process, so a path kept from an earlier call would fail
// here. The value is also cleaned: "//home/./x/../ann" gives the same folder as "/home/ann".
TEST(ConfigFileTest, DataFolderFollowsHOMEOnEveryCall) {
  const ScopedEnv home("HOME", std::nullopt);
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann", "/home/ann/Library/Application Support/Corvanta"},
      {"/home/ann/", "/home/ann/Library/Application Support/Corvanta"},
      {"//home/./x/../ann", "/home/ann/Library/Application Support/Corvanta"},
      {"", "Library/Application Support/Corvanta"},
      {"rel/home", "rel/home/Library/Application Support/Corvanta"},
  };
  for (const auto& [value, expected] : cases) {
    home.Set(value);
    EXPECT_EQ(getDefaultDataDir(), expected) << value;
    EXPECT_EQ(getConfigPath(), std::string(expected) + "/config.json") << value;
    EXPECT_EQ(getEncryptedKeyPath(), std::string(expected) + "/config.enc") << value;
  }
  // An unset HOME acts like an empty one: the path becomes relative to the working directory.
  home.Set(std::nullopt);
  EXPECT_EQ(getConfigPath(), "Library/Application Support/Corvanta/config.json");
}

TEST(ConfigFileTest, DefaultsCreateTheDataFolderAndWriteFiveMembers) {
  // A fixed mask keeps the expected modes independent of the shell that runs the tests.
  ScopedUmask mask(022);
  TempHome home;
  ::mkdir((home.path() + "/Library").c_str(), 0755);  // an existing folder keeps its mode

  const Config config = DefaultConfig();
  EXPECT_EQ(config.APIKey, "");
  EXPECT_EQ(config.DataDir, home.dataDir());
  EXPECT_EQ(ModeOf(home.path() + "/Library"), 0755);
  // The two missing levels are created for the owner only, while Library above them stays at 0755.
  EXPECT_EQ(ModeOf(home.path() + "/Library/Application Support"), 0700);
  EXPECT_EQ(ModeOf(home.dataDir()), 0700);
  EXPECT_FALSE(Exists(home.dataDir() + "/config.json")) << "the defaults alone write nothing";

  auto bytes = MarshalConfig(config);
  ASSERT_TRUE(bytes);
  // Compares the exact bytes, so member order, indent and the lack of a final line break count
  // too. Key, proxy settings and advanced options are unset here and leave no member behind.
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"api_base_url\": \"" +
                std::string(kDefaultAPIBaseURL) +
                "\",\n"
                "  \"data_dir\": \"" +
                home.dataDir() +
                "\",\n"
                "  \"theme\": \"dark\",\n"
                "  \"language\": \"en-US\",\n"
                "  \"auto_save\": true\n"
                "}");
}

TEST(ConfigFileTest, MissingFileGivesDefaultsWithoutTheVault) {
  TempHome home;
  // A readable key lies in the vault, so an empty APIKey below shows that a first run does not
  // look there.
  ASSERT_TRUE(saveEncryptedAPIKey("sk-valid-but-unused"));

  auto loaded = LoadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, DefaultConfig());
  EXPECT_EQ(loaded->APIKey, "");
  // Loading doesn't create the file either; it appears with the first save.
  EXPECT_FALSE(Exists(getConfigPath()));
}

TEST(ConfigFileTest, EmptyObjectGivesEmptyFieldsAndTheKeyFromTheVault) {
  TempHome home;
  ASSERT_TRUE(saveEncryptedAPIKey("sk-from-vault"));
  // The only member is one the loader must ignore: the key comes from the vault, whatever the file
  // says.
  WriteFileOrFail(getConfigPath(), R"({"api_key":"sk-from-file"})");

  auto loaded = LoadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  // A plain Config, not DefaultConfig(): once a file exists, its missing members stay empty and
  // are not filled with the defaults.
  Config expected;
  expected.APIKey = "sk-from-vault";
  EXPECT_EQ(*loaded, expected);
}

TEST(ConfigFileTest, VaultFailureLeavesTheKeyEmpty) {
  TempHome home;
  ::mkdir((home.path() + "/Library").c_str(), 0700);
  ::mkdir((home.path() + "/Library/Application Support").c_str(), 0700);
  ::mkdir(home.dataDir().c_str(), 0700);
  WriteFileOrFail(getConfigPath(), R"({"theme":"light"})");

  // Three states of the vault. The empty string stands for no file at all. 11 bytes are fewer than
  // the 28 that sealing adds to a key, and 40 bytes are long enough but don't open. In each state
  // the rest of the configuration must still load.
  for (const std::string& sealed : {std::string(), std::string(11, 'x'), std::string(40, 'x')}) {
    if (!sealed.empty()) WriteFileOrFail(getEncryptedKeyPath(), sealed);
    auto loaded = LoadConfig();
    ASSERT_TRUE(loaded) << sealed.size() << ": " << loaded.error().message();
    EXPECT_EQ(loaded->Theme, "light");
    EXPECT_EQ(loaded->APIKey, "") << sealed.size();
  }
}

TEST(ConfigFileTest, UnreadableOrBrokenFileIsAnErrorAndStaysUntouched) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case broken[] = {
      {"empty file", ""},
      {"malformed", "{\"theme\": \"dark\""},
      {"wrong type", R"({"auto_save": "yes"})"},
      {"text after the object", "{}\n{}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
  };
  for (const auto& c : broken) {
    TempHome home;
    (void)DefaultConfig();
    WriteFileOrFail(getConfigPath(), c.content);
    // Content alone would not reveal a file replaced by an equal copy; the inode would.
    const ino_t inode = InodeOf(getConfigPath());

    auto loaded = LoadConfig();
    ASSERT_FALSE(loaded) << c.name;
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(loaded.error().message().rfind("failed to parse config: ", 0), 0u) << loaded.error().message();
    // The wrapped parse error must stay reachable, because the next line reads its domain through
    // the pointer.
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_EQ(loaded.error().cause()->domain(), ErrorDomain::kJSON) << c.name;
    EXPECT_EQ(ReadFileOrEmpty(getConfigPath()), c.content) << c.name;
    EXPECT_EQ(InodeOf(getConfigPath()), inode) << c.name;
  }

  {
    TempHome home;
    ::mkdir((home.path() + "/Library").c_str(), 0700);
    ::mkdir((home.path() + "/Library/Application Support").c_str(), 0700);
    // With a plain file as the parent, opening config.json gives ENOTDIR, not ENOENT. Treating
    // every failed open as a first run would hand out defaults and hide the trouble.
    WriteFileOrFail(home.dataDir(), "a file where the data folder should be");
    auto loaded = LoadConfig();
    ASSERT_FALSE(loaded) << "only a missing file means first run";
    EXPECT_EQ(loaded.error().message(), "failed to read config: open " + getConfigPath() + ": Not a directory");
    EXPECT_TRUE(loaded.error().Is(ErrorDomain::kErrno, ENOTDIR));
  }
  {
    TempHome home;
    ::mkdir((home.path() + "/Library").c_str(), 0700);
    ::mkdir((home.path() + "/Library/Application Support").c_str(), 0700);
    ::mkdir(home.dataDir().c_str(), 0700);
    ::mkdir(getConfigPath().c_str(), 0700);
    // Here the path exists but is a folder, so the failure is EISDIR and again not taken for a
    // missing file.
    auto loaded = LoadConfig();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "failed to read config: open " + getConfigPath() + ": Is a directory");
    EXPECT_TRUE(loaded.error().Is(ErrorDomain::kErrno, EISDIR));
  }
}

// The shell logs the message of a file that does not parse; a proxy password must not end up in
// that line, whichever way the file is broken. The position stays, to find the fault.
TEST(ConfigFileTest, ParseErrorsTellWhereButNeverQuoteTheFile) {
  const std::string kSecret = "pw-Zq81x";
  // The faults fall in two stages. The first four break the syntax and give a position: in the
  // second, the unquoted password starts at column 33 and its first letter already stops the
  // reader. The others parse, and fail when a member has the wrong type or range; those messages
  // name a fixed member and the kind of value found. For the password used as an option name, that
  // is the outer "advanced_options", as the option's own name would give it away.
  const struct {
    const char* name;
    std::string content;
    std::string cause;
  } cases[] = {
      {"stray text after the password", "{\n  \"proxy_settings\": {\n    \"password\": \"" + kSecret + "\"x\n  }\n}",
       "parse error at line 3, column 27: syntax error while parsing object - invalid literal; expected '}'"},
      {"password without quotes", "{\"proxy_settings\": {\"password\": " + kSecret + "}}",
       "parse error at line 1, column 33: syntax error while parsing value - invalid literal"},
      {"line break inside the password", "{\"proxy_settings\": {\"password\": \"" + kSecret + "\n\"}}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: control character U+000A "
       "(LF) must be escaped to \\u000A or \\n"},
      {"password cut short", "{\"proxy_settings\": {\"password\": \"" + kSecret,
       "parse error at line 1, column 42: syntax error while parsing value - invalid string: missing closing quote"},
      {"password as the port", "{\"proxy_settings\": {\"port\": \"" + kSecret + "\"}}",
       "cannot read \"port\": expected an integer, found a string"},
      {"password as an option name", "{\"advanced_options\": {\"" + kSecret + "\": 5}}",
       "cannot read \"advanced_options\": expected a string, found a number"},
      {"port past 64 bits", R"({"proxy_settings": {"port": 18446744073709551615}})",
       "cannot read \"port\": the number does not fit in a 64-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    (void)DefaultConfig();
    WriteFileOrFail(getConfigPath(), c.content);
    auto loaded = LoadConfig();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "failed to parse config: " + c.cause);
    EXPECT_EQ(loaded.error().message().find(kSecret), std::string::npos);
    // These are the first digits of the oversized port: a rejected number must not be repeated any
    // more than a string.
    EXPECT_EQ(loaded.error().message().find("1844674"), std::string::npos);
  }
}

TEST(ConfigFileTest, SaveCreatesPrivateFolderAndFile) {
  ScopedUmask mask(022);
  TempHome home;
  // Built without DefaultConfig(), which would create the folders itself and leave Save nothing to
  // create.
  Config config;
  config.Theme = "light";
  ASSERT_TRUE(config.Save());

  EXPECT_EQ(ModeOf(home.path() + "/Library"), 0700);
  EXPECT_EQ(ModeOf(home.path() + "/Library/Application Support"), 0700);
  EXPECT_EQ(ModeOf(home.dataDir()), 0700);
  // With mask 022 an ordinary create would give 0644; 0600 shows that the mode is asked for.
  EXPECT_EQ(ModeOf(getConfigPath()), 0600);
  EXPECT_EQ(ReadFileOrEmpty(getConfigPath()), *MarshalConfig(config));
}

TEST(ConfigFileTest, SaveRewritesAnExistingFileInPlaceKeepingItsMode) {
  ScopedUmask mask(022);
  TempHome home;
  (void)DefaultConfig();
  // The old file is 4098 bytes, far longer than the new text, so a save that forgot to truncate
  // would leave blanks and "{}" at the end.
  WriteFileOrFail(getConfigPath(), std::string(4096, ' ') + "{}");
  // 0640 is neither the 0600 of a new file nor the usual 0644, so finding it again means it was
  // kept.
  ASSERT_EQ(::chmod(getConfigPath().c_str(), 0640), 0);
  const ino_t inode = InodeOf(getConfigPath());

  Config config = DefaultConfig();
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileOrEmpty(getConfigPath()), *MarshalConfig(config)) << "old bytes must not survive";
  EXPECT_EQ(ModeOf(getConfigPath()), 0640);
  // The same inode means the file was written in place and not swapped for a new one, so links to
  // it stay valid.
  EXPECT_EQ(InodeOf(getConfigPath()), inode);
}

TEST(ConfigFileTest, SaveReportsAWriteFailure) {
  TempHome home;
  (void)DefaultConfig();
  ::mkdir(getConfigPath().c_str(), 0700);
  Config config = DefaultConfig();
  // The folder made at the path of config.json blocks the write even for root, which a missing
  // write permission would not.
  auto saved = config.Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "failed to write config: open " + getConfigPath() + ": Is a directory");
  EXPECT_TRUE(saved.error().Is(ErrorDomain::kErrno, EISDIR));
}

TEST(ConfigFileTest, SetAPIKeySealsTheKeyAndSavesTheRecord) {
  ScopedUmask mask(022);
  TempHome home;
  Config config = DefaultConfig();
  config.ProxySettings = ProxySettings{true, "http", "proxy", 8080, "ann", "proxy-secret"};
  config.AdvancedOptions = {{"z", "1"}, {"m", "&"}};

  ASSERT_TRUE(config.SetAPIKey("sk-issued-123"));
  EXPECT_EQ(config.APIKey, "sk-issued-123");
  const std::string file = ReadFileOrEmpty(getConfigPath());
  // The one call also writes config.json, with the same bytes Save would produce.
  EXPECT_EQ(file, *MarshalConfig(config));
  EXPECT_EQ(file.find("sk-issued-123"), std::string::npos);
  // The proxy password isn't sealed with the key; it is simply left out of the file.
  EXPECT_EQ(file.find("proxy-secret"), std::string::npos);
  // The key has 13 characters and sealing adds 28 bytes, so the file has 41.
  EXPECT_EQ(ReadFileOrEmpty(getEncryptedKeyPath()).size(), 28u + 13u);
  EXPECT_EQ(ModeOf(getEncryptedKeyPath()), 0600);

  auto loaded = LoadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  Config expected = config;
  // The password never reached the disk, so it comes back empty. Everything else must survive the
  // round trip, the key by way of the vault.
  expected.ProxySettings->Password.clear();
  EXPECT_EQ(*loaded, expected);
}

TEST(ConfigFileTest, SetAPIKeyWithAnUnwritableVaultLeavesTheFileAlone) {
  for (const bool fileExists : {false, true}) {
    TempHome home;
    Config config = DefaultConfig();
    if (fileExists) WriteFileOrFail(getConfigPath(), R"({"theme":"old"})");
    ::mkdir(getEncryptedKeyPath().c_str(), 0700);  // a folder where the key file should be

    // The vault is written before the configuration. Its failure ends the call there, so an
    // existing config.json keeps its bytes and a missing one is not created.
    auto set = config.SetAPIKey("sk-new");
    ASSERT_FALSE(set) << fileExists;
    EXPECT_EQ(set.error().message(), "open " + getEncryptedKeyPath() + ": Is a directory")
        << "the vault's error comes back unchanged";
    EXPECT_TRUE(set.error().Is(ErrorDomain::kErrno, EISDIR));
    // The record in memory already holds the new key although the call failed, so memory and disk
    // differ after this error.
    EXPECT_EQ(config.APIKey, "sk-new");
    if (fileExists) {
      EXPECT_EQ(ReadFileOrEmpty(getConfigPath()), R"({"theme":"old"})");
    } else {
      EXPECT_FALSE(Exists(getConfigPath()));
    }
  }
}

}  // namespace
}  // namespace corvanta::config

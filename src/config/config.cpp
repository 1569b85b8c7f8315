#include "config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/file_io.h"
#include "common/path.h"
#include "config/vault.h"

namespace corvanta::config {

std::string getDefaultDataDir() {
  const char* home = std::getenv("HOME");
  return JoinPath({home != nullptr ? home : "", "Library", "Application Support", "Corvanta"});
}

std::string getConfigPath() { return JoinPath({getDefaultDataDir(), "config.json"}); }

Config DefaultConfig() {
  const std::string dataDir = getDefaultDataDir();
  (void)MkdirAll(dataDir, 0700);  // a failure shows up later as the read or write's own error
  Config config;
  config.APIBaseURL = kDefaultAPIBaseURL;
  config.DataDir = dataDir;
  config.Theme = "dark";
  config.Language = "en-US";
  config.AutoSave = true;
  return config;
}

Result<Config> LoadConfig(PendingVaultKey vaultKey) {
  const std::string path = getConfigPath();
  // Only a file that is not there means "first run"; any other trouble is reported by the read.
  // The last component is not followed: a dangling link is something there, which the read then
  // refuses, not a first run whose first save would write through the link. A first run is
  // signed out, whatever a key file may hold.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return DefaultConfig();

  auto bytes = ReadOwnFile(path);
  if (!bytes) return FailWrap("failed to read config", std::move(bytes.error()));
  auto config = UnmarshalConfig(*bytes);
  if (!config) return FailWrap("failed to parse config", std::move(config.error()));
  // No key file, or one that no longer opens, just means "not signed in".
  if (auto key = loadEncryptedAPIKey(std::move(vaultKey))) config->APIKey = std::move(*key);
  return config;
}

Status Config::Save() const {
  const std::string path = getConfigPath();
  (void)MkdirAll(DirName(path), 0700);
  auto bytes = MarshalConfig(*this);
  if (!bytes) return FailWrap("failed to marshal config", std::move(bytes.error()));
  if (auto written = WriteOwnFileInPlace(path, *bytes, 0600); !written) {
    return FailWrap("failed to write config", std::move(written.error()));
  }
  return {};
}

Status Config::SetAPIKey(std::string key) {
  APIKey = std::move(key);
  if (auto sealed = saveEncryptedAPIKey(APIKey); !sealed) return sealed;
  return Save();
}

}  // namespace corvanta::config

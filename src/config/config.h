#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/vault.h"

namespace corvanta::config {

// The service origin used until the configuration names another one.
inline constexpr std::string_view kDefaultAPIBaseURL = "https://chat.corvanta.ai";

struct ProxySettings {
  bool Enabled = false;
  std::string Type;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;  // left out of the file when empty
  std::string Password;  // read from the file when present, never written back

  bool operator==(const ProxySettings&) const = default;
};

// The configuration record. Only APIBaseURL, APIKey and DataDir are used; the rest is kept
// so that load and save carry it through.
struct Config {
  std::string APIKey;  // never in "config.json"; comes from the sealed key file
  std::string APIBaseURL;
  std::string DataDir;
  std::string Theme;
  std::string Language;
  bool AutoSave = false;
  std::optional<config::ProxySettings> ProxySettings;
  std::map<std::string, std::string> AdvancedOptions;  // ordered by the keys' bytes

  // Writes "config.json" in place (created 0600 when missing).
  [[nodiscard]] Status Save() const;
  // Takes the key, seals it into the key file, then saves "config.json".
  [[nodiscard]] Status SetAPIKey(std::string key);

  bool operator==(const Config&) const = default;
};

// "$HOME/Library/Application Support/Corvanta", cleaned; HOME is read on every call.
[[nodiscard]] std::string getDefaultDataDir();
[[nodiscard]] std::string getConfigPath();

// Creates the data folder (0700, failures ignored) and returns the defaults.
[[nodiscard]] Config DefaultConfig();
// The defaults when "config.json" does not exist; otherwise the file's record plus the key
// from the vault (a vault failure leaves APIKey empty), opened with `vaultKey` when it was
// started for the current machine identity.
[[nodiscard]] Result<Config> LoadConfig(PendingVaultKey vaultKey = {});

// The file's bytes for a record, and the record for a file's bytes (no vault, no I/O).
[[nodiscard]] Result<std::string> MarshalConfig(const Config& config);
[[nodiscard]] Result<Config> UnmarshalConfig(std::string_view json);

}  // namespace corvanta::config

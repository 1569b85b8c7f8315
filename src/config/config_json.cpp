/*
 * Converts a Config to the text of "config.json" and back, without touching files or the vault.
 * Reading is driven by tables: UnmarshalConfig gives DecodeJSON a record made of a key list and a
 * callback that turns a key's index into a slot bound to one field. Writing is spelled out by hand
 * in MarshalConfig, so a new member has to be added to the key list, its enum, the callback and
 * the writer.
 */
#include <array>
#include <string_view>

#include "common/json_decoder.h"
#include "common/json_writer.h"
#include "config/config.h"

namespace corvanta::config {
namespace {

// Member keys in file order; members match them exactly first, then ignoring case.
constexpr std::array<std::string_view, 7> kConfigKeys = {
    "api_base_url", "data_dir", "theme", "language", "auto_save", "proxy_settings", "advanced_options"};
// Each value is the index of its key in kConfigKeys: "theme" is the third key, so kTheme is 2.
// Reordering one list alone still compiles, and two text members would silently trade values.
enum ConfigKey { kAPIBaseURL, kDataDir, kTheme, kLanguage, kAutoSave, kProxySettings, kAdvancedOptions };

constexpr std::array<std::string_view, 6> kProxyKeys = {"enabled", "type", "host", "port", "username", "password"};
// Indexes into kProxyKeys, under the same rule: "port" is the fourth key, so kPort is 3.
enum ProxyKey { kEnabled, kType, kHost, kPort, kUsername, kPassword };

// The callback holds a reference, so `proxy` must outlive the returned record.
JSONRecord ProxyRecord(ProxySettings& proxy) {
  return {kProxyKeys, [&proxy](std::size_t field) {
            switch (field) {
              case kEnabled:
                return JSONSlot::Bool(proxy.Enabled);
              case kType:
                return JSONSlot::String(proxy.Type);
              case kHost:
                return JSONSlot::String(proxy.Host);
              case kPort:
                return JSONSlot::Int64(proxy.Port);
              case kUsername:
                return JSONSlot::String(proxy.Username);
              case kPassword:
                return JSONSlot::String(proxy.Password);
              default:
                return JSONSlot{};
            }
          }};
}

JSONRecord ConfigRecord(Config& config) {
  return {kConfigKeys, [&config](std::size_t field) {
            switch (field) {
              case kAPIBaseURL:
                return JSONSlot::String(config.APIBaseURL);
              case kDataDir:
                return JSONSlot::String(config.DataDir);
              case kTheme:
                return JSONSlot::String(config.Theme);
              case kLanguage:
                return JSONSlot::String(config.Language);
              case kAutoSave:
                return JSONSlot::Bool(config.AutoSave);
              case kProxySettings:
                // ProxyRecord is passed as a function because the optional starts out empty: there
                // is no ProxySettings to bind a record to yet.
                return JSONSlot::OptionalRecord(config.ProxySettings, ProxyRecord);
              case kAdvancedOptions:
                return JSONSlot::StringMap(config.AdvancedOptions);
              default:
                return JSONSlot{};  // the API key is never read from the file
            }
          }};
}

}  // namespace

Result<std::string> MarshalConfig(const Config& config) {
  JSONWriter w("  ");
  w.Reserve(256);
  w.BeginObject();
  w.Key("api_base_url");
  w.String(config.APIBaseURL);
  w.Key("data_dir");
  w.String(config.DataDir);
  w.Key("theme");
  w.String(config.Theme);
  w.Key("language");
  w.String(config.Language);
  w.Key("auto_save");
  w.Bool(config.AutoSave);
  // An absent value writes no key at all, while a present one with default fields still writes an
  // object, so the two stay distinct after a reload.
  if (config.ProxySettings) {
    const ProxySettings& proxy = *config.ProxySettings;
    w.Key("proxy_settings");
    w.BeginObject();
    w.Key("enabled");
    w.Bool(proxy.Enabled);
    w.Key("type");
    w.String(proxy.Type);
    w.Key("host");
    w.String(proxy.Host);
    w.Key("port");
    w.Int(proxy.Port);
    if (!proxy.Username.empty()) {
      w.Key("username");
      w.String(proxy.Username);
    }
    // The proxy password is deliberately never written.
    w.EndObject();
  }
  // Leaving out an empty map loses nothing, as a missing member reads back as an empty map.
  if (!config.AdvancedOptions.empty()) {
    w.Key("advanced_options");
    w.BeginObject();
    for (const auto& [name, value] : config.AdvancedOptions) {  // std::map: sorted by key bytes
      w.Key(name);
      w.String(value);
    }
    w.EndObject();
  }
  w.EndObject();
  return std::move(w).str();
}

Result<Config> UnmarshalConfig(std::string_view json) {
  Config config;  // empty, not the defaults: a missing member leaves its field empty
  // The file may hold a proxy password: an error says where the text is broken, never what it holds.
  if (auto decoded =
          DecodeJSON(json, TrailingText::kError, ConfigRecord(config), "the configuration", ErrorText::kPositionOnly);
      !decoded) {
    // A failed decode discards the local record, so callers never see a half-filled one.
    return Fail(std::move(decoded.error()));
  }
  // APIKey is still empty here; LoadConfig fills it in through LoadAPIKey.
  return config;
}

}  // namespace corvanta::config

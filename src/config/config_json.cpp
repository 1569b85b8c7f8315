#include <array>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "config/config.h"

namespace corvanta::config {
namespace {

// Member keys in file order; the reader matches them exactly first, then ignoring case.
constexpr std::array<std::string_view, 7> kConfigKeys = {
    "api_base_url", "data_dir", "theme", "language", "auto_save", "proxy_settings", "advanced_options"};
enum ConfigKey { kAPIBaseURL, kDataDir, kTheme, kLanguage, kAutoSave, kProxySettings, kAdvancedOptions };

constexpr std::array<std::string_view, 6> kProxyKeys = {"enabled", "type", "host", "port", "username", "password"};
enum ProxyKey { kEnabled, kType, kHost, kPort, kUsername, kPassword };

Error NotAnObject(std::string_view what, const JSON& found) { return JSONTypeError(what, "an object", found); }

Status ReadProxy(const JSON& value, std::string_view key, std::optional<ProxySettings>& field) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  if (!value.is_object()) return Fail(NotAnObject(key, value));
  // A second proxy member (in other letter case) fills in the same record, like a later
  // member of the top level does.
  ProxySettings& proxy = field ? *field : field.emplace();
  for (const auto& [member, v] : value.items()) {
    Status read;
    switch (MatchFieldKey(member, kProxyKeys)) {
      case kEnabled:
        read = ReadBool(v, member, proxy.Enabled);
        break;
      case kType:
        read = ReadString(v, member, proxy.Type);
        break;
      case kHost:
        read = ReadString(v, member, proxy.Host);
        break;
      case kPort:
        read = ReadInt64(v, member, proxy.Port);
        break;
      case kUsername:
        read = ReadString(v, member, proxy.Username);
        break;
      case kPassword:
        read = ReadString(v, member, proxy.Password);
        break;
      default:
        break;
    }
    if (!read) return read;
  }
  return {};
}

Status ReadOptions(const JSON& value, std::string_view key, std::map<std::string, std::string>& field) {
  if (value.is_null()) {
    field.clear();
    return {};
  }
  if (!value.is_object()) return Fail(NotAnObject(key, value));
  for (const auto& [name, v] : value.items()) {
    std::string text;  // a null value still names an option, with empty text
    if (auto read = ReadString(v, name, text); !read) return read;
    field.insert_or_assign(name, std::move(text));
  }
  return {};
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
  auto parsed = ParseJSON(json, TrailingText::kError);
  if (!parsed) return Fail(parsed.error());
  const JSON& root = *parsed;
  Config config;  // empty, not the defaults: a missing member leaves its field empty
  if (root.is_null()) return config;
  if (!root.is_object()) return Fail(NotAnObject("configuration", root));
  for (const auto& [member, value] : root.items()) {
    Status read;
    switch (MatchFieldKey(member, kConfigKeys)) {
      case kAPIBaseURL:
        read = ReadString(value, member, config.APIBaseURL);
        break;
      case kDataDir:
        read = ReadString(value, member, config.DataDir);
        break;
      case kTheme:
        read = ReadString(value, member, config.Theme);
        break;
      case kLanguage:
        read = ReadString(value, member, config.Language);
        break;
      case kAutoSave:
        read = ReadBool(value, member, config.AutoSave);
        break;
      case kProxySettings:
        read = ReadProxy(value, member, config.ProxySettings);
        break;
      case kAdvancedOptions:
        read = ReadOptions(value, member, config.AdvancedOptions);
        break;
      default:
        break;  // unknown members, the API key among them, are not read
    }
    if (!read) return Fail(read.error());
  }
  return config;
}

}  // namespace corvanta::config

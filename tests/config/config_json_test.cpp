// The bytes of "config.json" for a record, and the record read back from a file's bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "config/config.h"
#include "config/test_helpers.h"

namespace corvanta::config {
namespace {

// Checks both directions of the JSON form of a Config: what MarshalConfig writes, and what
// UnmarshalConfig accepts, ignores or refuses. MarshalCases feeds two tests: one compares its
// texts with the writer's output, the other hands the same texts to the reader and compares the
// result with AfterRoundTrip, which works out what the file drops or changes. The remaining tests
// give the reader hand-written JSON. Accepted input is compared as a whole record, so a member set
// by mistake fails as surely as one left out.
Config BaseRecord() {
  Config c;
  c.APIBaseURL = "https://chat.example.test";
  c.DataDir = "/home/u/Library/Application Support/Corvanta";
  c.Theme = "dark";
  c.Language = "en-US";
  c.AutoSave = true;
  return c;
}

struct MarshalCase {
  const char* name;
  Config config;
  std::string expected;
};

// Each case holds its own copy of its Config, so one record can be the starting point of several
// cases. A case added here runs in both the writing and the reading test.
std::vector<MarshalCase> MarshalCases() {
  std::vector<MarshalCase> cases;

  cases.push_back({"plain record: five members, no line break at the end", BaseRecord(),
                   "{\n"
                   "  \"api_base_url\": \"https://chat.example.test\",\n"
                   "  \"data_dir\": \"/home/u/Library/Application Support/Corvanta\",\n"
                   "  \"theme\": \"dark\",\n"
                   "  \"language\": \"en-US\",\n"
                   "  \"auto_save\": true\n"
                   "}"});

  Config empty;  // what "{}" reads as: every member is still written
  cases.push_back({"empty record", empty,
                   "{\n  \"api_base_url\": \"\",\n  \"data_dir\": \"\",\n  \"theme\": \"\",\n"
                   "  \"language\": \"\",\n  \"auto_save\": false\n}"});

  Config keyed = BaseRecord();
  keyed.APIKey = "sk-never-in-the-file";
  // The expected text comes from MarshalConfig itself, run on the record without a key, so this
  // case shows only that a key makes no difference. The bytes themselves are pinned by the plain
  // record above.
  cases.push_back({"the API key is not written", keyed, *MarshalConfig(BaseRecord())});

  Config anonymousProxy = BaseRecord();
  // In order: enabled, type, host, port, user name, password. An empty user name drops its member
  // altogether, unlike an empty theme, which is written as "".
  anonymousProxy.ProxySettings = ProxySettings{true, "http", "proxy.local", 3128, "", "secret"};
  cases.push_back({"proxy without user name: four members, password never written", anonymousProxy,
                   "{\n"
                   "  \"api_base_url\": \"https://chat.example.test\",\n"
                   "  \"data_dir\": \"/home/u/Library/Application Support/Corvanta\",\n"
                   "  \"theme\": \"dark\",\n"
                   "  \"language\": \"en-US\",\n"
                   "  \"auto_save\": true,\n"
                   "  \"proxy_settings\": {\n"
                   "    \"enabled\": true,\n"
                   "    \"type\": \"http\",\n"
                   "    \"host\": \"proxy.local\",\n"
                   "    \"port\": 3128\n"
                   "  }\n"
                   "}"});

  Config fullProxy = empty;
  fullProxy.ProxySettings = ProxySettings{false, "socks5", "10.0.0.1", -1, "bob", "hunter2"};
  // Given out of order to show the sort: B is 0x42, a is 0x61, aa follows its prefix, b is 0x62
  // and é begins with 0xC3. Bytes must compare as unsigned, or é would come first.
  fullProxy.AdvancedOptions = {{"b", "2"}, {"a", "1"}, {"B", "3"}, {"\xc3\xa9", "4"}, {"aa", ""}};
  cases.push_back({"proxy with user name, then options sorted by key bytes", fullProxy,
                   "{\n"
                   "  \"api_base_url\": \"\",\n"
                   "  \"data_dir\": \"\",\n"
                   "  \"theme\": \"\",\n"
                   "  \"language\": \"\",\n"
                   "  \"auto_save\": false,\n"
                   "  \"proxy_settings\": {\n"
                   "    \"enabled\": false,\n"
                   "    \"type\": \"socks5\",\n"
                   "    \"host\": \"10.0.0.1\",\n"
                   "    \"port\": -1,\n"
                   "    \"username\": \"bob\"\n"
                   "  },\n"
                   "  \"advanced_options\": {\n"
                   "    \"B\": \"3\",\n"
                   "    \"a\": \"1\",\n"
                   "    \"aa\": \"\",\n"
                   "    \"b\": \"2\",\n"
                   "    \"\xc3\xa9\": \"4\"\n"
                   "  }\n"
                   "}"});

  Config escapes = empty;
  escapes.DataDir = "/srv/a&b/<c>";
  escapes.Theme = "line\xe2\x80\xa8para\xe2\x80\xa9";
  // The length 16 keeps the final NUL, at which a plain C string would end. Tab, line feed and
  // carriage return have short escapes; 0x01, 0x1f and 0x00 take four hex digits.
  escapes.Language = std::string("q\"b\\ t\tn\nr\rx\x01z\x1f\x00", 16);
  escapes.APIBaseURL = "bad\xff\xfe utf8 / caf\xc3\xa9 \xe4\xbd\xa0";
  escapes.AdvancedOptions = {{"k<\x80>", "v&"}};
  cases.push_back({"string escapes", escapes,
                   "{\n"
                   "  \"api_base_url\": \"bad\\ufffd\\ufffd utf8 / caf\xc3\xa9 \xe4\xbd\xa0\",\n"
                   "  \"data_dir\": \"/srv/a\\u0026b/\\u003cc\\u003e\",\n"
                   "  \"theme\": \"line\\u2028para\\u2029\",\n"
                   "  \"language\": \"q\\\"b\\\\ t\\tn\\nr\\rx\\u0001z\\u001f\\u0000\",\n"
                   "  \"auto_save\": false,\n"
                   "  \"advanced_options\": {\n"
                   "    \"k\\u003c\\ufffd\\u003e\": \"v\\u0026\"\n"
                   "  }\n"
                   "}"});
  return cases;
}

TEST(ConfigJSONTest, WritesTheFileByteForByte) {
  for (const auto& c : MarshalCases()) {
    auto bytes = MarshalConfig(c.config);
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(*bytes, c.expected) << c.name;
  }
}

// What a record becomes after a trip through the file: no key, no proxy password, and each
// invalid UTF-8 byte replaced by U+FFFD.
Config AfterRoundTrip(Config c) {
  c.APIKey.clear();
  for (std::string* s : {&c.APIBaseURL, &c.DataDir, &c.Theme, &c.Language}) *s = ToValidUTF8(*s);
  if (c.ProxySettings) c.ProxySettings->Password.clear();
  std::map<std::string, std::string> options;
  // Map keys can't be changed in place, hence the second map. Two names that differ only in an
  // invalid byte, such as k with 80 and k with 81, would fall together here, and the later in sort
  // order would win.
  for (const auto& [k, v] : c.AdvancedOptions) options[ToValidUTF8(k)] = ToValidUTF8(v);
  c.AdvancedOptions = std::move(options);
  return c;
}

// The reader gets the text of the case and not fresh output of MarshalConfig. Apart from the API
// key case that text is spelled out by hand, so a mistake shared by writer and reader can't cancel
// out.
TEST(ConfigJSONTest, WrittenFileReadsBackToTheSameRecord) {
  for (const auto& c : MarshalCases()) {
    auto read = UnmarshalConfig(c.expected);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    EXPECT_EQ(*read, AfterRoundTrip(c.config)) << c.name;
  }
}

struct ReadCase {
  const char* name;
  std::string json;
  Config expected;
};

// Members absent from the JSON must equal those of a fresh Config{}, so no default can slip in for
// a missing theme or language.
TEST(ConfigJSONTest, ReadsAnyObjectIntoAnEmptyRecord) {
  // Expected from input whose member names are in mixed case. Folding applies to those names only:
  // the option name Key keeps its capital.
  Config allFields;
  allFields.APIBaseURL = "u";
  allFields.DataDir = "d";
  allFields.Theme = "t";
  allFields.Language = "l";
  allFields.AutoSave = true;
  allFields.ProxySettings = ProxySettings{true, "socks5", "h", 1080, "name", "pw"};
  allFields.AdvancedOptions = {{"Key", "V"}};

  Config themeB;
  themeB.Theme = "b";
  Config themeA;
  themeA.Theme = "a";
  Config proxyPasswordOnly;
  proxyPasswordOnly.ProxySettings = ProxySettings{};
  proxyPasswordOnly.ProxySettings->Password = "secret";
  Config emptyProxy;
  // A present proxy with nothing set differs from an absent one, so an empty object must give this
  // record, while null gives Config{}.
  emptyProxy.ProxySettings = ProxySettings{};
  Config nullOption;
  nullOption.AdvancedOptions = {{"a", ""}, {"b", "x"}};
  Config replaced;
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // The input bytes ff and fe become two U+FFFD, each stored as ef bf bd.
  replaced.Theme =
      "a\xef\xbf\xbd\xef\xbf\xbd"
      "b";
  replaced.AdvancedOptions = {{"k\xef\xbf\xbd", "v"}};

  // The unknown names include near misses, theme_x and auto, and a theme nested in another object;
  // none may reach the record. A key in the file is dropped under all four spellings tried.
  const ReadCase cases[] = {
      {"empty object: nothing is defaulted", "{}", Config{}},
      {"literal null", " null\n", Config{}},
      {"keys in other letter case",
       R"({"API_BASE_URL":"u","Data_Dir":"d","THEME":"t","Language":"l","AUTO_SAVE":true,)"
       R"("Proxy_Settings":{"ENABLED":true,"Type":"socks5","HOST":"h","Port":1080,"UserName":"name","PASSWORD":"pw"},)"
       R"("ADVANCED_OPTIONS":{"Key":"V"}})",
       allFields},
      {"later duplicate wins", R"({"theme":"a","theme":"b"})", themeB},
      {"later member in other case wins", R"({"theme":"a","THEME":"b"})", themeB},
      {"exact member after a folded one wins", R"({"Theme":"b","theme":"a"})", themeA},
      {"null leaves fields empty",
       R"({"api_base_url":null,"theme":null,"auto_save":null,"proxy_settings":null,"advanced_options":null})",
       Config{}},
      {"unknown members are ignored, whatever they hold",
       R"({"unknown":[1,{"a":null}],"theme_x":"y","auto":1,"extra":{"theme":"z"}})", Config{}},
      {"members naming the key never set it", R"({"api_key":"sk-1","APIKey":"sk-2","apikey":"sk-3","API_KEY":"sk-4"})",
       Config{}},
      {"proxy password is read", R"({"proxy_settings":{"password":"secret"}})", proxyPasswordOnly},
      {"empty proxy object is present", R"({"proxy_settings":{}})", emptyProxy},
      {"null option value is an empty text", R"({"advanced_options":{"a":null,"b":"x"}})", nullOption},
      {"invalid UTF-8 reads as U+FFFD",
       "{\"theme\":\"a\xff\xfe"
       "b\",\"advanced_options\":{\"k\x80\":\"v\"}}",
       replaced},
      {"white space around the value", "\t\r\n {\"theme\" : \"a\" } \n\n", themeA},
  };
  for (const auto& c : cases) {
    auto read = UnmarshalConfig(c.json);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

// Members are applied in the order the file has them; a later member matching the same field
// (exactly or ignoring case) decodes over the earlier one, and a repeated object is decoded
// over what the earlier one left, as replies are.
TEST(ConfigJSONTest, RepeatedMembersApplyInDocumentOrder) {
  // This builder and the two after it set one field and leave the rest empty, so a case also fails
  // when a repeated member disturbs some other field.
  const auto theme = [](std::string t) {
    Config c;
    c.Theme = std::move(t);
    return c;
  };
  const auto proxy = [](ProxySettings p) {
    Config c;
    c.ProxySettings = std::move(p);
    return c;
  };
  const auto options = [](std::map<std::string, std::string> o) {
    Config c;
    c.AdvancedOptions = std::move(o);
    return c;
  };
  Config autoSave;
  autoSave.AutoSave = true;

  // Null acts differently by field: it keeps an earlier theme "a", but drops an earlier proxy and
  // earlier options, so a=1, null, b=2 leaves only b. A repeated proxy merges: host h and port 1,
  // then port 2 and type t, give host h, port 2, type t. An empty string is a value and does
  // overwrite.
  const ReadCase cases[] = {
      {"exact, folded, exact", R"({"theme":"a","THEME":"b","theme":"c"})", theme("c")},
      {"folded, exact, folded", R"({"THEME":"b","theme":"a","Theme":"c"})", theme("c")},
      {"boolean set, cleared, set", R"({"auto_save":true,"AUTO_SAVE":false,"auto_save":true})", autoSave},
      {"null after a value changes nothing", R"({"theme":"a","THEME":null})", theme("a")},
      {"proxy decoded over the earlier one",
       R"({"proxy_settings":{"host":"h","port":1},"theme":"x","theme":"","proxy_settings":{"port":2,"type":"t"}})",
       proxy(ProxySettings{false, "t", "h", 2, "", ""})},
      {"proxy in other case decoded over the earlier one",
       R"({"proxy_settings":{"enabled":true,"password":"p"},"PROXY_SETTINGS":{"PASSWORD":"q"}})",
       proxy(ProxySettings{true, "", "", 0, "", "q"})},
      {"repeated key inside the proxy", R"({"proxy_settings":{"port":1,"Port":2,"port":3}})",
       proxy(ProxySettings{false, "", "", 3, "", ""})},
      {"null proxy, then a proxy", R"({"proxy_settings":null,"proxy_settings":{"host":"h"}})",
       proxy(ProxySettings{false, "", "h", 0, "", ""})},
      {"proxy, then null", R"({"proxy_settings":{"host":"h"},"Proxy_Settings":null})", Config{}},
      {"options merged over the earlier ones",
       R"({"advanced_options":{"a":"1","b":"2"},"advanced_options":{"b":"3","c":"4"}})",
       options({{"a", "1"}, {"b", "3"}, {"c", "4"}})},
      {"repeated option", R"({"advanced_options":{"a":"1","a":"2","A":"3"}})", options({{"a", "2"}, {"A", "3"}})},
      {"options, null, options",
       R"({"advanced_options":{"a":"1"},"advanced_options":null,"ADVANCED_OPTIONS":{"b":"2"}})", options({{"b", "2"}})},
  };
  for (const auto& c : cases) {
    auto read = UnmarshalConfig(c.json);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(ConfigJSONTest, RejectsWhatIsNotAConfigurationObject) {
  // Less obvious refusals: 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds; 1e3 equals 1000 but isn't taken as a port; a wrong type fails even when a later
  // duplicate is right; an ignored member must still be well formed. An empty file is an error,
  // where {} and null give an empty record.
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"white space only", "  \n"},
      {"cut short", R"({"theme":"dark")"},
      {"malformed", R"({theme:"dark"})"},
      {"text after the value", "{} x"},
      {"second value", "{}{}"},
      {"trailing null after null", "null null"},
      {"array", "[]"},
      {"string", R"("config")"},
      {"number", "1"},
      {"string for auto_save", R"({"auto_save":"true"})"},
      {"number for auto_save", R"({"auto_save":1})"},
      {"number for theme", R"({"theme":5})"},
      {"boolean for data_dir", R"({"data_dir":false})"},
      {"fraction for port", R"({"proxy_settings":{"port":8080.5}})"},
      {"exponent for port", R"({"proxy_settings":{"port":1e3}})"},
      {"string for port", R"({"proxy_settings":{"port":"8080"}})"},
      {"port beyond 64 bits", R"({"proxy_settings":{"port":9223372036854775808}})"},
      {"string for proxy_settings", R"({"proxy_settings":"none"})"},
      {"array for proxy_settings", R"({"proxy_settings":[]})"},
      {"string for enabled", R"({"proxy_settings":{"enabled":"yes"}})"},
      {"number inside advanced_options", R"({"advanced_options":{"a":1}})"},
      {"object inside advanced_options", R"({"advanced_options":{"a":{}}})"},
      {"array for advanced_options", R"({"advanced_options":["a"]})"},
      {"malformed inside an unknown member", R"({"unknown":[1,]})"},
      {"case-folded member of the wrong type", R"({"AUTO_SAVE":"no"})"},
      {"wrong type in a member a later one repeats", R"({"theme":1,"theme":"dark"})"},
      {"byte-order mark before the object", "\xEF\xBB\xBF{}"},
      {"byte-order mark before null", "\xEF\xBB\xBFnull"},
  };
  for (const auto& [name, json] : cases) {
    auto read = UnmarshalConfig(json);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().domain(), ErrorDomain::kJSON) << name << ": " << read.error().message();
    EXPECT_FALSE(read.error().message().empty()) << name;
  }
}

}  // namespace
}  // namespace corvanta::config

// Sign-in pages come from the network. The token and key scrapers must agree with a plain
// left-to-right scan for the two patterns, and a scraped token must go out in the login form
// so that the service decodes exactly the token (and the password) that was meant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth_client.h"

namespace {

namespace api = corvanta::api;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// name="csrf", white space, value=", one or more non-quotes, a quote: the leftmost such run.
std::optional<std::string> ScanToken(std::string_view page) {
  constexpr std::string_view kName = "name=\"csrf\"";
  constexpr std::string_view kValue = "value=\"";
  for (std::size_t at = page.find(kName); at != std::string_view::npos; at = page.find(kName, at + 1)) {
    std::size_t p = at + kName.size();
    const std::size_t spaces = p;
    while (p < page.size() && IsSpace(page[p])) ++p;
    if (p == spaces || page.substr(p, kValue.size()) != kValue) continue;
    p += kValue.size();
    const std::size_t close = page.find('"', p);
    if (close == std::string_view::npos || close == p) continue;
    return std::string(page.substr(p, close - p));
  }
  return std::nullopt;
}

// The key prefix, a hyphen and one or more ASCII letters or digits, as far as they go.
std::optional<std::string> ScanKey(std::string_view page) {
  const std::string head = std::string(api::kAPIKeyPrefix) + "-";
  for (std::size_t at = page.find(head); at != std::string_view::npos; at = page.find(head, at + 1)) {
    std::size_t p = at + head.size();
    while (p < page.size() && IsAlnum(page[p])) ++p;
    if (p > at + head.size()) return std::string(page.substr(at, p - at));
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper case only
}

// A form body as the service reads it: "&"-separated name=value pairs, "+" a blank, %XX a byte.
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  const auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%') {
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = HexDigit(s[i + 1]);
        const int lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else if (IsAlnum(s[i]) || s[i] == '-' || s[i] == '_' || s[i] == '.' || s[i] == '~') {
        out.push_back(s[i]);
      } else {
        return std::nullopt;  // a byte that should have been escaped
      }
    }
    return out;
  };
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = decode(pair.substr(0, eq));
    auto value = decode(pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
    start = end + 1;
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);

  const auto token = api::FindCSRFToken(page);
  if (token != ScanToken(page)) Finding("the token scraper and a plain scan disagree");
  const auto key = api::FindAPIKey(page);
  if (key != ScanKey(page)) Finding("the key scraper and a plain scan disagree");

  // The page's last third stands in for what a user types as e-mail address and password.
  const std::string_view typed = page.substr(page.size() - page.size() / 3);
  const std::string_view email = typed.substr(0, typed.size() / 2);
  const std::string_view password = typed.substr(typed.size() / 2);
  const std::string csrf = token.value_or("");
  const std::string body = api::EncodeForm({{"email", email}, {"password", password}, {"csrf", csrf}});
  const auto fields = DecodeForm(body);
  if (!fields) Finding("the login form is not a well-formed form body");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"csrf", csrf}, {"email", std::string(email)}, {"password", std::string(password)}};
  if (*fields != expected) Finding("the login form does not decode to what was sent");
  return 0;
}

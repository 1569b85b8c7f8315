#include <re2/re2.h>

#include "api/auth_client.h"

namespace corvanta::api {
namespace {

// Latin-1 so every byte is one character: the pattern is ASCII, and a token is taken byte for
// byte even where the page is not valid UTF-8. RE2's \s is exactly [\t\n\f\r ].
RE2::Options PageOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_case_sensitive(true);
  o.set_log_errors(false);
  return o;
}

const RE2& TokenPattern() {
  static const RE2 re(R"re(name="csrf"\s+value="([^"]+)")re", PageOptions());
  return re;
}

const RE2& KeyPattern() {
  static const RE2 re = [] {
    // Appended piece by piece: GCC 12 at -O3 takes "(" + text for an overlapping copy
    // (-Wrestrict, a false positive).
    std::string pattern = "(";
    pattern += RE2::QuoteMeta(std::string(kAPIKeyPrefix));
    pattern += "-[A-Za-z0-9]+)";
    return RE2(pattern, PageOptions());
  }();
  return re;
}

std::optional<std::string> FirstGroup(const RE2& re, std::string_view page) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(page.data(), page.size()), re, &group)) return std::nullopt;
  return std::string(group.data(), group.size());
}

}  // namespace

std::optional<std::string> FindCSRFToken(std::string_view page) { return FirstGroup(TokenPattern(), page); }

std::optional<std::string> FindAPIKey(std::string_view page) { return FirstGroup(KeyPattern(), page); }

}  // namespace corvanta::api

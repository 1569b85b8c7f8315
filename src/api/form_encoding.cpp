/*
 * Builds a URL-encoded form body in two passes over the sorted fields: one measures, one writes
 * into a buffer reserved up front.
 */
#include <algorithm>
#include <array>

#include "api/auth_client.h"

namespace corvanta::api {
namespace {

constexpr std::array<bool, 256> MakeUnreserved() {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  t['-'] = t['_'] = t['.'] = t['~'] = true;
  return t;
}
constexpr auto kUnreserved = MakeUnreserved();
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Has to count just what AppendEncoded writes, or the reserved buffer could grow: "a b&" counts
// 1+1+1+3 = 6, for "a+b%26".
std::size_t EncodedSize(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    // Plain char may be signed, and a byte above 127 would then give a wrong table index.
    const auto b = static_cast<unsigned char>(c);
    n += kUnreserved[b] || b == ' ' ? 1 : 3;
  }
  return n;
}

void AppendEncoded(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (kUnreserved[b]) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0xF]);
    }
  }
}

}  // namespace

std::string EncodeForm(std::vector<FormField> fields) {
  // Stable, so fields with equal names keep the caller's order; email, password, csrf becomes
  // csrf, email, password.
  std::ranges::stable_sort(fields, {}, &FormField::name);
  std::size_t size = 0;
  for (const auto& f : fields) size += EncodedSize(f.name) + 1 + EncodedSize(f.value) + 1;
  std::string out;
  // Exactly sized so the buffer never moves: a password in it leaves no stray copy behind.
  out.reserve(size);
  for (const auto& f : fields) {
    // Empty only before the first field, since even an empty name and value leave an "=".
    if (!out.empty()) out.push_back('&');
    AppendEncoded(out, f.name);
    out.push_back('=');
    AppendEncoded(out, f.value);
  }
  return out;
}

}  // namespace corvanta::api

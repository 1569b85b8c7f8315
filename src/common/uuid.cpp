/*
 * Builds a UUID from 16 random bytes, sets the version and variant bits, then prints them as hex.
 * getrandom may return fewer bytes than asked or be interrupted, so the loop continues until the
 * array is full.
 */
#include "common/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace corvanta {

std::string NewUUIDv4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t filled = 0;
  while (filled < b.size()) {
    const ssize_t n = ::getrandom(b.data() + filled, b.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel source failed; fall back to the library's generator rather than fail.
      std::random_device rd;
      for (auto& x : b) x = static_cast<std::uint8_t>(rd());
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  // Version 4 goes in the high nibble, so 0xAB becomes 0x4B; the next line sets the top two bits
  // to 10, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace corvanta

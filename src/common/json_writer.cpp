#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.h"

namespace corvanta {
namespace {

// 0: written as is; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> MakeByteClass() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 2;
  return t;
}
constexpr auto kByteClass = MakeByteClass();
constexpr char kHex[] = "0123456789abcdef";

// The letter after the backslash for characters with a two-character escape; 0 for the rest.
constexpr std::array<char, 256> MakeShortEscape() {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}
constexpr auto kShortEscape = MakeShortEscape();

// Input bytes escaped per step into the output's spare room.
constexpr std::size_t kChunk = 16 * 1024;

// Plain text is skipped a block at a time. FirstAttention gives the index of the first byte
// at or after `i` that is a control character, one of " \\ < > &, or a byte of a multi-byte
// sequence (n when there is none): the loop below jumps straight to it, so text with an
// escape every few words costs one block test per escape rather than one per byte.
#if defined(__SSE2__)
inline std::size_t FirstAttention(const unsigned char* p, std::size_t i, std::size_t n) {
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A signed compare catches 0x00-0x1F and 0x80-0xFF together.
    __m128i hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  while (i < n && kByteClass[p[i]] == 0) ++i;
  return i;
}
#else
inline std::size_t FirstAttention(const unsigned char* p, std::size_t i, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const auto hasByte = [&](unsigned char c) { return hasZeroByte(w ^ (kOnes * c)); };
    const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
    // Borrows can mark bytes above the first hit, never below it: the lowest mark is exact.
    const std::uint64_t hit =
        (w & kHigh) | below20 | hasByte('"') | hasByte('\\') | hasByte('<') | hasByte('>') | hasByte('&');
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
      }
      break;  // the byte-wise loop finds it
    }
  }
  while (i < n && kByteClass[p[i]] == 0) ++i;
  return i;
}
#endif

// ValidUTF8SequenceLength with the common two- and three-byte forms (most non-Latin text)
// decided inline; `rest` is the same bytes as `p`.
inline std::size_t SequenceLength(const unsigned char* p, std::size_t avail, std::string_view rest) {
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF && avail >= 2 && cont(p[1])) return 2;
  // E0 and ED have narrower second bytes (overlong forms, surrogates): left to the full check.
  if (c >= 0xE1 && c <= 0xEF && c != 0xED && avail >= 3 && cont(p[1]) && cont(p[2])) return 3;
  return ValidUTF8SequenceLength(rest);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Written straight into the string's buffer, a chunk at a time: an input byte becomes at
    // most 6 output bytes, and a sequence begun in the chunk may run 3 bytes past its end.
    const std::size_t end = std::min(n, i + kChunk);
    const std::size_t before = out.size();
    out.resize_and_overwrite(before + 6 * (end - i + 3), [&](char* buffer, std::size_t) {
      char* w = buffer + before;
      std::size_t run_start = i;
      const auto flush = [&] {
        std::memcpy(w, p + run_start, i - run_start);
        w += i - run_start;
      };
      const auto escape = [&](unsigned code) {
        const char esc[6] = {
            '\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
        std::memcpy(w, esc, 6);
        w += 6;
      };
      for (;;) {
        i = FirstAttention(p, i, end);
        if (i >= end) break;
        if (kByteClass[p[i]] == 2) {
          // Non-ASCII text tends to come in runs (CJK): stay here while it lasts.
          do {
            const std::size_t len = SequenceLength(p + i, n - i, text.substr(i));
            if (len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
              flush();
              escape(p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
              i += 3;
              run_start = i;
            } else if (len == 0) {
              flush();
              escape(0xFFFD);
              i += 1;
              run_start = i;
            } else {
              i += len;
            }
          } while (i < end && p[i] >= 0x80);
          continue;
        }
        flush();
        const unsigned char c = p[i];
        const char letter = kShortEscape[c];
        if (letter != 0) {
          w[0] = '\\';
          w[1] = letter;
          w += 2;
        } else {
          escape(c);
        }
        run_start = ++i;
      }
      flush();
      return static_cast<std::size_t>(w - buffer);
    });
  }
  out.push_back('"');
}

std::string QuoteJSONString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJSONString(out, text);
  return out;
}

void JSONWriter::NewLine(std::size_t depth) {
  out_.push_back('\n');
  for (std::size_t d = 0; d < depth; ++d) out_.append(indent_);
}

void JSONWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (!indent_.empty()) NewLine(counts_.size());
}

void JSONWriter::Close(char bracket) {
  const std::size_t members = counts_.back();
  counts_.pop_back();
  if (members > 0 && !indent_.empty()) NewLine(counts_.size());
  out_.push_back(bracket);
}

void JSONWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void JSONWriter::EndObject() { Close('}'); }

void JSONWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void JSONWriter::EndArray() { Close(']'); }

void JSONWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJSONString(out_, key);
  out_.append(indent_.empty() ? ":" : ": ");
  after_key_ = true;
}

void JSONWriter::String(std::string_view value) {
  BeforeValue();
  AppendJSONString(out_, value);
}

void JSONWriter::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
}

void JSONWriter::Int(std::int64_t value) {
  BeforeValue();
  out_.append(std::to_string(value));
}

void JSONWriter::Null() {
  BeforeValue();
  out_.append("null");
}

void JSONWriter::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace corvanta

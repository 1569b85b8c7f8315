#include "common/json_writer.h"

#include <array>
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

// Plain text is skipped a block at a time: kBlock bytes none of which is a control character,
// one of " \\ < > &, or a byte of a multi-byte sequence.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
inline bool BlockNeedsAttention(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed compare catches 0x00-0x1F and 0x80-0xFF together.
  __m128i hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return _mm_movemask_epi8(hit) != 0;
}
#else
constexpr std::size_t kBlock = 8;
inline bool BlockNeedsAttention(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const auto hasByte = [&](unsigned char c) { return hasZeroByte(w ^ (kOnes * c)); };
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below20 | hasByte('"') | hasByte('\\') | hasByte('<') | hasByte('>') | hasByte('&')) != 0;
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

void AppendUnicodeEscape(std::string& out, unsigned code) {
  const char esc[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                       kHex[code & 0xF]};
  out.append(esc, 6);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i + kBlock <= n && !BlockNeedsAttention(p + i)) i += kBlock;
  while (i < n) {
    const std::uint8_t cls = kByteClass[p[i]];
    if (cls == 0) {
      ++i;
      while (i + kBlock <= n && !BlockNeedsAttention(p + i)) i += kBlock;
      continue;
    }
    if (cls == 2) {
      const std::size_t len = SequenceLength(p + i, n - i, text.substr(i));
      if (len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.append(text.data() + run_start, i - run_start);
        AppendUnicodeEscape(out, p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        run_start = i;
      } else if (len == 0) {
        out.append(text.data() + run_start, i - run_start);
        AppendUnicodeEscape(out, 0xFFFD);
        i += 1;
        run_start = i;
      } else {
        i += len;
      }
      continue;
    }
    out.append(text.data() + run_start, i - run_start);
    const unsigned char c = p[i];
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: AppendUnicodeEscape(out, c); break;
    }
    ++i;
    run_start = i;
  }
  out.append(text.data() + run_start, n - run_start);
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

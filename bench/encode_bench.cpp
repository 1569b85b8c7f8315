// Row 8: writing the chat request body for a long history, against nlohmann/json building the
// same document and dumping it. Before timing, our bytes are checked against an independent
// encoder of the required escape rules.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/chat_client.h"
#include "gbench_medians.h"
#include "measure.h"

namespace corvanta::bench {
namespace {

// One code point of strict UTF-8 at s[i]: its value and length, or length 0 when the bytes
// there do not begin a valid sequence.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

CodePoint Decode(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

// The escape rules, one code point at a time.
void ReferenceQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = Decode(s, i);
    if (c.length == 0) {
      out.append("\\ufffd");
      i += 1;
      continue;
    }
    switch (c.value) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c.value < 0x20 || c.value == '<' || c.value == '>' || c.value == '&' || c.value == 0x2028 ||
            c.value == 0x2029) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c.value));
          out.append(esc);
        } else {
          out.append(s.substr(i, c.length));
        }
    }
    i += c.length;
  }
  out.push_back('"');
}

std::string ReferenceBody(const api::ChatRequest& request) {
  std::string out = "{\"model\":";
  ReferenceQuote(out, request.Model);
  out.append(",\"messages\":[");
  for (std::size_t i = 0; i < request.Messages.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"role\":");
    ReferenceQuote(out, request.Messages[i].Role);
    out.append(",\"content\":");
    ReferenceQuote(out, request.Messages[i].Content);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

std::string NlohmannBody(const api::ChatRequest& request) {
  nlohmann::ordered_json doc;
  doc["model"] = request.Model;
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const api::Message& m : request.Messages) messages.push_back({{"role", m.Role}, {"content", m.Content}});
  doc["messages"] = std::move(messages);
  return doc.dump();
}

}  // namespace
}  // namespace corvanta::bench

int main(int argc, char** argv) {
  using namespace corvanta;
  using namespace corvanta::bench;
  Options options = ParseOptions(argc, argv, "");

  Random rng(kSeed + 8);
  api::ChatRequest request{"gpt-4", {}, false};
  for (int i = 0; i < options.scale.encodeMessages; ++i) {
    request.Messages.push_back({i % 2 == 0 ? "user" : "assistant", TrickyText(rng)});
  }

  auto encodedOnce = api::EncodeChatRequest(request);
  Require(encodedOnce.has_value(), "EncodeChatRequest");
  const std::string expected = ReferenceBody(request);
  Require(*encodedOnce == expected, "our request body differs from the required bytes");
  // The data must exercise every escape the rules name, or the check above proves little.
  for (std::string_view escape : {"\\\"", "\\\\", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0001", "\\u003c", "\\u003e",
                                  "\\u0026", "\\u2028", "\\u2029"}) {
    Require(options.smoke || expected.find(escape) != std::string::npos,
            "the test data lacks the escape " + std::string(escape));
  }
  const auto reparsed = nlohmann::json::parse(*encodedOnce);
  Require(reparsed["messages"].size() == request.Messages.size() &&
              reparsed["messages"].back()["content"] == request.Messages.back().Content,
          "our body reads back as the same history");

  const auto ours = [&](benchmark::State& state) {
    for (auto _ : state) {
      auto encoded = api::EncodeChatRequest(request);
      benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected.size()));
  };
  const auto baseline = [&](benchmark::State& state) {
    for (auto _ : state) {
      auto encoded = NlohmannBody(request);
      benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected.size()));
  };
  // Rounds in turn, each side in a fresh copy of this process: both allocate megabytes per
  // body, and what one leaves in the allocator must not decide the other's page faults.
  std::vector<double> oursTimes, baselineTimes;
  const int rounds = options.smoke ? 1 : options.scale.repeats;
  for (int r = 0; r < rounds; ++r) {
    oursTimes.push_back(InForkedChild([&] { return MeasureOne(options, "EncodeOurs", ours); }));
    baselineTimes.push_back(InForkedChild([&] { return MeasureOne(options, "EncodeNlohmann", baseline); }));
  }

  PrintRow({8, "Request body for a " + std::to_string(request.Messages.size()) + "-message history", Median(oursTimes),
            Median(baselineTimes), Unit::kSeconds, Goal::kAtLeastTimesFaster, 5});
  PrintNote(8, "body of " + std::to_string(expected.size()) +
                   " bytes, identical to an independent encoder of the escape rules (quotes, backslashes, "
                   "\\b\\f\\n\\r\\t, other controls, < > &, U+2028/9 as \\u escapes; CJK and emoji raw)");
  return 0;
}

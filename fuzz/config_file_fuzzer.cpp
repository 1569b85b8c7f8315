// The configuration file may have been edited by hand or damaged. Reading it must never
// crash, and whatever it reads must be written back in a form that reads to the same record
// (less the proxy password, which is never written) and is written the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "config/config.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  auto decoded = corvanta::config::UnmarshalConfig(file);
  if (!decoded) {
    if (decoded.error().message().empty()) Finding("a failed read gives no message");
    return 0;
  }
  if (!decoded->APIKey.empty()) Finding("the API key was read from the file");

  const auto written = corvanta::config::MarshalConfig(*decoded);
  if (!written) Finding("a record that was read cannot be written");
  if (!corvanta::IsValidUTF8(*written)) Finding("the written file is not valid UTF-8");
  if (!written->starts_with("{\n") || !written->ends_with("\n}")) Finding("the written file is not laid out");

  auto reread = corvanta::config::UnmarshalConfig(*written);
  if (!reread) Finding("what was written does not read back");
  // Told from the record read back, not from the text: an advanced option may be called
  // "password" like any other, and is written back like any other.
  if (reread->ProxySettings && !reread->ProxySettings->Password.empty()) Finding("the proxy password was written");
  corvanta::config::Config expected = *decoded;
  if (expected.ProxySettings) expected.ProxySettings->Password.clear();
  if (!(*reread == expected)) Finding("what was written reads back to another record");

  const auto rewritten = corvanta::config::MarshalConfig(*reread);
  if (!rewritten || *rewritten != *written) Finding("writing the record again gives other bytes");
  return 0;
}

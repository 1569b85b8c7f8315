/*
 * Turns program arguments into service options and supplies the usage text and the default state
 * folder. Parsing walks the list once, stops at the first bad argument with a message naming it,
 * and settles the port only after the last flag is known. The state folder is not defaulted during
 * parsing: it stays empty unless given, and DefaultStateDir() is a separate call that can fail by
 * itself.
 */
#include "command_line.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "common/path.h"

namespace corvanta::devservice {

namespace {

// The whole text must be a decimal number within the bounds, both included. from_chars skips no
// spaces and takes no plus sign, and the end check refuses leftovers: "80x" stops at the x. A
// number too large for long long sets `ec`.
std::optional<long long> ParseInteger(const std::string& text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string UsageText() {
  return "usage: corvanta-devservice [--state-dir DIR] [--port N] [--http] [--email E] [--password P]\n"
         "                           [--reply-delay-ms N]\n"
         "  A local stand-in for the Corvanta chat service on 127.0.0.1.\n"
         "  --state-dir DIR      issued keys and the local CA (default $XDG_STATE_HOME/corvanta-devservice\n"
         "                       or ~/.local/state/corvanta-devservice)\n"
         "  --port N             port to listen on; 0 picks a free one (default 8443, or 8080 with --http)\n"
         "  --http               plain HTTP instead of HTTPS\n"
         "  --email E            e-mail of the demo account (default demo@corvanta.test)\n"
         "  --password P         password of the demo account (default corvanta-demo)\n"
         "  --reply-delay-ms N   wait this long before each chat reply (default 0)\n";
}

Result<std::string> DefaultStateDir() {
  // A relative or empty value is ignored and HOME is tried instead, so the folder does not depend
  // on the working directory.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return JoinPath({xdg, "corvanta-devservice"});
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return Fail("HOME is not set; give --state-dir");
  return JoinPath({home, ".local", "state", "corvanta-devservice"});
}

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool portGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inlineValue;
    // Splits at the first '=', so "--password=a=b" yields the value "a=b". A single-dash argument
    // is left whole.
    if (const std::size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      inlineValue = flag.substr(eq + 1);
      flag.resize(eq);
    }
    // Without an inline value this takes the next argument and advances the loop index past it, so
    // call it at most once per flag. The next argument is taken even when it looks like a flag
    // itself.
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return Fail(flag + " needs a value");
      return args[++i];
    };
    auto noValue = [&]() -> Status {
      if (inlineValue) return Fail(flag + " takes no value");
      return {};
    };

    if (flag == "--help" || flag == "-h") {
      if (auto s = noValue(); !s) return Fail(s.error());
      // Parsing goes on after the help flag, so a bad argument later in the list still fails.
      cl.help = true;
    } else if (flag == "--http") {
      if (auto s = noValue(); !s) return Fail(s.error());
      cl.options.useTLS = false;
    } else if (flag == "--state-dir") {
      auto v = value();
      if (!v) return Fail(v.error());
      if (v->empty()) return Fail("--state-dir must not be empty");
      cl.options.stateDir = *v;
    } else if (flag == "--port") {
      auto v = value();
      if (!v) return Fail(v.error());
      auto port = ParseInteger(*v, 0, 65535);
      if (!port) return Fail("--port must be a number from 0 to 65535, not \"" + *v + "\"");
      cl.options.port = static_cast<int>(*port);
      portGiven = true;
    } else if (flag == "--email") {
      auto v = value();
      if (!v) return Fail(v.error());
      if (v->empty()) return Fail("--email must not be empty");
      cl.options.email = *v;
    } else if (flag == "--password") {
      auto v = value();
      if (!v) return Fail(v.error());
      if (v->empty()) return Fail("--password must not be empty");
      cl.options.password = *v;
      cl.passwordGiven = true;
    } else if (flag == "--reply-delay-ms") {
      auto v = value();
      if (!v) return Fail(v.error());
      auto ms = ParseInteger(*v, 0, 600000);
      if (!ms) return Fail("--reply-delay-ms must be a number from 0 to 600000, not \"" + *v + "\"");
      cl.options.replyDelay = std::chrono::milliseconds(*ms);
    } else {
      // The index has not moved here, so the message shows the argument as typed, including any
      // "=value".
      return Fail("unknown argument \"" + args[i] + "\"");
    }
  }
  // Waits until the loop is done because --http may follow or precede other flags. The separate
  // flag is needed since 0 is a valid choice: "--port 0" stays 0 and asks for a free port.
  if (!portGiven) cl.options.port = cl.options.useTLS ? 8443 : 8080;
  return cl;
}

}  // namespace corvanta::devservice

#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "dev_service.h"

namespace corvanta::devservice {

struct CommandLine {
  ServiceOptions options;
  bool passwordGiven = false;  // the default one may be shown, one the user chose is not
  bool help = false;
};

// Flags: --state-dir DIR, --port N, --http, --email E, --password P, --reply-delay-ms N,
// --help; "--flag=value" works too. Without --port, HTTPS listens on 8443 and HTTP on 8080.
[[nodiscard]] Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// $XDG_STATE_HOME/corvanta-devservice, else ~/.local/state/corvanta-devservice.
[[nodiscard]] Result<std::string> DefaultStateDir();

[[nodiscard]] std::string UsageText();

}  // namespace corvanta::devservice

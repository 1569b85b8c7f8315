#pragma once

#include <string>

namespace corvanta {

// A random (version 4) UUID in its canonical 36-character lower-case form.
[[nodiscard]] std::string NewUUIDv4();

}  // namespace corvanta

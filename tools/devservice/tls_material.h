#pragma once

#include <string>

#include "common/error.h"

namespace corvanta::devservice {

// The private CA and the server certificate the service presents, as PEM files in the
// state folder. The server certificate names IP 127.0.0.1 and DNS localhost; the CA is
// name-constrained (critically) to those two, so it can vouch for no other site.
struct TLSFiles {
  std::string caCert;  // trust this to reach the service (SSL_CERT_FILE)
  std::string caKey;   // mode 0600
  std::string serverCert;
  std::string serverKey;  // mode 0600
};

// The file names inside `stateDir`, without touching the disk.
[[nodiscard]] TLSFiles TLSFilesIn(const std::string& stateDir);

// Reuses what the state folder holds when it is sound (parses, keys match, the CA carries
// its name constraints, the server certificate is signed by the CA, names 127.0.0.1, and both
// are valid for another 30 days);
// otherwise makes what is missing (a CA without the name constraints, as earlier versions
// made it, counts as missing). A new CA always brings a new server certificate, while
// a bad server certificate alone is replaced under the existing CA, so a CA that the user
// already trusts stays trusted.
[[nodiscard]] Result<TLSFiles> EnsureTLSMaterial(const std::string& stateDir);

}  // namespace corvanta::devservice

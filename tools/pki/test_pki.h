#pragma once
// Throw-away certificate chains for loopback TLS: a CA made afresh and a
// server certificate signed by it. Made with the OpenSSL library; no command
// is run. For the hub simulator and the tests only, never for a real site.
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantor::pki {

struct Chain {
  std::string error;      // why it failed; empty on success
  std::string caCertPem;  // the CA certificate a client must trust
  std::string caKeyPem;
  std::string certPem;    // the server certificate
  std::string keyPem;     // its key
  bool ok() const { return error.empty(); }
};

// A new CA named `caName` and a server certificate for every entry of
// `names` (dotted IPv4 addresses as IP names, the rest as DNS names; the first
// is also the common name), valid for `days`. Each call makes new keys, so
// two chains never trust each other's certificates.
Chain MakeServerChain(const std::string& caName, const std::vector<std::string>& names, int days);

// Writes `text` to `path` with `mode` (keys: 0600).
bool WritePemFile(const std::string& path, const std::string& text, mode_t mode);

}  // namespace vantor::pki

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

struct ChainOptions {
  std::string caName = "vantor test CA";
  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  int days = 2;
  // The files: <caStem>.pem, <stem>.pem and <stem>.key.
  std::string caStem = "ca";
  std::string stem = "server";
};

// A chain's files in a folder.
struct ChainFiles {
  std::string error;     // why it failed; empty on success
  std::string caFile;    // PEM: the CA certificate a client must trust
  std::string certFile;  // PEM: the server certificate
  std::string keyFile;   // PEM: its key
  bool ok() const { return error.empty(); }
};

// Makes a chain (MakeServerChain) and writes it into `dir`, which must
// exist. Each call makes new keys, so two calls give two CAs that do not
// trust each other's certificates.
ChainFiles WriteServerChain(const std::string& dir, const ChainOptions& options = {});

}  // namespace vantor::pki

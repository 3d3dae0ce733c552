#pragma once
// A throw-away certificate authority and server certificate for TLS tests on
// loopback, made with the OpenSSL library (no shell, no openssl command).
#include <string>
#include <vector>

namespace vantor::test {

struct TestTls {
  bool ok = false;
  std::string error;       // why it failed, when !ok
  std::string caCert;      // PEM: the CA certificate (give it to the client)
  std::string caKey;       // PEM: the CA private key
  std::string serverCert;  // PEM: the server certificate, signed by the CA
  std::string serverKey;   // PEM: the server private key
  std::string serverPem;   // PEM: server certificate and key in one file
};

struct TestTlsOptions {
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ipAddresses = {"127.0.0.1"};
  std::string caName = "vantor test CA";
  int validDays = 2;
};

// Writes a new CA and a server certificate for the names of `options` into
// the folder `dir` (which must exist) as ca.pem, ca.key, server.pem,
// server.key and server-with-key.pem. Each call makes new keys, so two calls
// give two CAs that do not trust each other's certificates.
TestTls makeTestTls(const std::string& dir, const TestTlsOptions& options = {});

}  // namespace vantor::test

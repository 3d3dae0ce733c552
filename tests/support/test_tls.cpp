/*
 * Makes the certificate chain in memory and then writes it out as PEM files. ok turns true only
 * after the last write, and the paths are filled in even when a write fails, so callers must check
 * ok first.
 */
#include "support/test_tls.h"

#include "tools/pki/test_pki.h"

namespace vantor::test {

TestTls makeTestTls(const std::string& dir, const TestTlsOptions& options) {
  using vantor::pki::WritePemFile;
  TestTls out;
  std::vector<std::string> names = options.dnsNames;
  names.insert(names.end(), options.ipAddresses.begin(), options.ipAddresses.end());
  auto chain = vantor::pki::MakeServerChain(options.caName, names, options.validDays);
  if (!chain.ok()) {
    out.error = chain.error;
    return out;
  }
  out.caCert = dir + "/ca.pem";
  out.caKey = dir + "/ca.key";
  out.serverCert = dir + "/server.pem";
  out.serverKey = dir + "/server.key";
  out.serverPem = dir + "/server-with-key.pem";
  // Files that hold a private key get mode 0600; the first failed write skips the rest.
  if (!WritePemFile(out.caCert, chain.caCertPem, 0644) ||
      !WritePemFile(out.caKey, chain.caKeyPem, 0600) ||
      !WritePemFile(out.serverCert, chain.certPem, 0644) ||
      !WritePemFile(out.serverKey, chain.keyPem, 0600) ||
      !WritePemFile(out.serverPem, chain.certPem + chain.keyPem, 0600)) {
    out.error = "cannot write the certificate files into " + dir;
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace vantor::test

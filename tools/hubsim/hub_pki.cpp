/*
 * Makes two server chains for the same names under different CAs and hands back the paths of the
 * PEM files written. Both chains must exist before the first file is written.
 */
#include "hub_pki.h"

#include "tools/pki/test_pki.h"

namespace hubsim {

namespace {
constexpr int kValidDays = 30;
}

HubPki MakeHubPki(const std::string& dir, const std::vector<std::string>& names) {
  using vantor::pki::WritePemFile;
  HubPki pki;
  auto good = vantor::pki::MakeServerChain("hub simulator test CA", names, kValidDays);
  auto wrong = vantor::pki::MakeServerChain("unrelated CA", names, kValidDays);
  if (!good.ok() || !wrong.ok()) {
    pki.error = !good.ok() ? good.error : wrong.error;
    return pki;
  }
  pki.caFile = dir + "/ca.pem";
  pki.certFile = dir + "/hub.pem";
  pki.keyFile = dir + "/hub.key";
  pki.wrongCertFile = dir + "/wrong-hub.pem";
  pki.wrongKeyFile = dir + "/wrong-hub.key";
  // The first failed write ends the chain, leaving earlier files in place. The paths are already
  // filled in by then, so callers must test ok.
  if (!WritePemFile(pki.caFile, good.caCertPem, 0644) ||
      !WritePemFile(pki.certFile, good.certPem, 0644) ||
      !WritePemFile(pki.keyFile, good.keyPem, 0600) ||
      !WritePemFile(pki.wrongCertFile, wrong.certPem, 0644) ||
      !WritePemFile(pki.wrongKeyFile, wrong.keyPem, 0600)) {
    pki.error = "cannot write the certificate files into " + dir;
    return pki;
  }
  pki.ok = true;
  return pki;
}

}  // namespace hubsim

#pragma once
// The simulator's certificates: a CA made afresh at every start, the hub's
// server certificate signed by it, and a second certificate for the same
// names signed by an unrelated CA, to play a hub the client must not trust.
// Made with the OpenSSL library; no command is run.
#include <string>
#include <vector>

namespace hubsim {

struct HubPki {
  bool ok = false;
  std::string error;      // why it failed, when !ok
  std::string caFile;     // PEM: the CA certificate a client must trust
  std::string certFile;   // PEM: the hub's certificate
  std::string keyFile;    // PEM: its key
  std::string wrongCertFile;  // PEM: same names, signed by another CA
  std::string wrongKeyFile;
};

// Writes ca.pem, hub.pem, hub.key, wrong-hub.pem and wrong-hub.key into
// `dir` (which must exist). The certificates name every entry of `names`:
// dotted IPv4 addresses as IP names, the rest as DNS names.
HubPki MakeHubPki(const std::string& dir, const std::vector<std::string>& names);

}  // namespace hubsim

#pragma once
// What the `kordex` status channel may say about the hub link: "connected"
// only after the hub answered the handle's last exchange.
#include <string>

class cKORDEX_CMD;

struct HubLinkStatus {
  bool answered = false;  // the last exchange got a reply (a busy reply included)
  bool failed = false;    // the last exchange got none
  int ret = 0;            // 37 connected, 39 not connected
  std::string desc;       // "Conectado", or why the hub is not taken as connected
};

// The status of `hub`'s link from its last exchange; a null handle or one
// that never exchanged anything is not connected.
HubLinkStatus HubLinkStatusOf(const cKORDEX_CMD* hub);

#pragma once
// What the `kordex` status channel may say about the hub link: "connected"
// only after the hub answered the handle's last exchange.
#include <string>

class cKORDEX_CMD;
class cVantorServer;

struct HubLinkStatus {
  bool answered = false;  // the last exchange got a reply (a busy reply included)
  bool failed = false;    // the last exchange got none
  int ret = 0;            // 37 connected, 39 not connected
  std::string desc;       // "Conectado", or why the hub is not taken as connected
};

// The status of `hub`'s link from its last exchange; a null handle or one
// that never exchanged anything is not connected.
HubLinkStatus HubLinkStatusOf(const cKORDEX_CMD* hub);

// The hub as a road of the server's outage report (kHubRoad): its last
// exchange unanswered is a failure, with the exchange's reason; answered,
// the road works. Whichever road of the server made the exchange (a pass, a
// resynchronisation, a task), the operator reads of the outage once. True
// when the last exchange went unanswered.
inline constexpr const char* kHubRoad = "controladora";
bool ReportHubLink(cVantorServer& server, const char* func = __builtin_FUNCTION(),
                   int line = __builtin_LINE());

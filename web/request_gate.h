#pragma once
// What every request to the web server meets around the route handlers, so
// that each one gets exactly one well-formed HTTP reply:
//
// - a WebSocket upgrade is refused (400): no route speaks WebSocket;
// - a method that the route does not take (or, outside the routes, anything
//   but GET and HEAD on the empty document root) is answered 405 with an
//   "Allow" header, before any of its body is read;
// - a request body that no handler read is left unread: the connection
//   closes after the reply (a client trickling a body cannot hold a worker);
// - a request that civetweb parsed but then drops without a word (a target
//   in absolute form naming another host or port, "OPTIONS *") is answered
//   when its connection closes: 421 for another server, 405 or 400 else.
#include <CivetServer.h>

namespace ZAVT {

// civetweb's callbacks that do the above; the CivetServer must be created
// with its WebServer (whose routes they look up) as its user context.
CivetCallbacks RequestGateCallbacks();

}  // namespace ZAVT

#include "zavt/connection_retest.h"

namespace ZAVT::aconnectionshttp {

// Nothing to do: this server keeps no HTTP connection of the client library
// for the tester to test again, so the request has no taker.
void ForceRetest() {}

}  // namespace ZAVT::aconnectionshttp

#pragma once
// The client library's connection tester: a caller that found a connection
// dead asks it to test its connections again at its next check instead of
// trusting what it last saw.
#include <cstdint>

namespace ZAVT::aconnectionshttp {

// Asks for a new test of the connections. Thread-safe.
void ForceRetest();
// How many tests were asked for since the process started.
uint64_t RetestRequests();
// Takes the pending request, if any: true once per ForceRetest burst.
bool TakeRetestRequest();

}  // namespace ZAVT::aconnectionshttp

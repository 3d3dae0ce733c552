#pragma once
// The client library's connection tester: a caller that found a connection
// dead asks it to test its connections again at its next check instead of
// trusting what it last saw.

namespace ZAVT::aconnectionshttp {

// Asks for a new test of the connections. Thread-safe.
void ForceRetest();

}  // namespace ZAVT::aconnectionshttp

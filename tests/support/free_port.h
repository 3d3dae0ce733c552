#pragma once
// Loopback ports where nothing listens, for settings that must point at a
// peer that is not there (or for a listener a test starts a moment later).
namespace vantor::test {

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none could be
// found.
int unusedTcpPort();
// The same for UDP.
int unusedUdpPort();

}  // namespace vantor::test

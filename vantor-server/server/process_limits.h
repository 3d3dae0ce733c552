#pragma once
// Resource limits of the server process.

// Raises the soft open-files limit to the hard one (each client keeps
// database connections, hub links and history files open) and lifts the
// hard address-space limit where the system allows it. A refused change is
// logged and start-up goes on.
void RaiseProcessLimits();

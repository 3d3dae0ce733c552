#pragma once
// The data synchronisation step and pass: users and media marked in the
// database reach the hub and are removed from it.
class cBD;
class cVantorServer;

// One data step of a synchronisation tick, on the tick's connection `db`:
// 0 when the step ran or had nothing to do, 1 when the database was
// unreachable.
int SincBdData(cVantorServer* server, cBD* db);

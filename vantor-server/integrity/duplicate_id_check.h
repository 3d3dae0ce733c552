#pragma once
// The duplicate hub-id check of a client's media.
class cVantorServer;

// Runs the check with the server's `duplicateCheckRunning` raised (the
// synchronisation tick waits meanwhile): 0 when the check completed,
// non-zero after a database failure.
int VANTOR_checkMidia_Duplicated_IdController(cVantorServer* server);

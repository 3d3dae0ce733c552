#pragma once
#include <string>

// Asking the hubs of the installation to be synchronised again from
// scratch, the way the suite's clients ask: a marker row in the client's
// user table that the server's synchronisation tick picks up (sinc
// SINC_FULL_RESYNC_MARKER, full resynchronisation: erase the hub, send every
// user and medium again).
//
// `mode` 2 asks for the full resynchronisation; `clientId` names the
// client, 0 every client the installation is configured for. 0 when every
// client asked got its marker, 1 otherwise (the reason is logged, and given
// in `failure` when it is not null).
int VANTOR_Sincronizar_Controladoras(int mode, int clientId, std::string* failure = nullptr);

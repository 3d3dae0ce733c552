#pragma once
#include <string>

// Asking the hubs of the installation to be synchronised again, the way the
// suite's clients ask: a marker row in the client's user table that the
// server's synchronisation tick picks up (the resynchronisation check).
//
// `mode` 2 asks for the full resynchronisation (sinc
// SINC_FULL_RESYNC_MARKER: erase the hub, send every user and medium again),
// 1 for the partial one (sinc SINC_PARTIAL_RESYNC_MARKER with no counters
// kept: clear the hub's synchronisation data, send everything again with
// the hub ids kept); any other mode is refused. `clientId` names the
// client, 0 every client the installation is configured for. 0 when every
// client asked got its marker, 1 otherwise (the reason is logged, and given
// in `failure` when it is not null).
inline constexpr int kResyncModePartial = 1;
inline constexpr int kResyncModeFull = 2;
int VANTOR_Sincronizar_Controladoras(int mode, int clientId, std::string* failure = nullptr);

// The console's request of a resynchronisation ("-resinc-all" at start-up
// and the maintenance jobs): asks for `mode` on every client and, when the
// request was not written, says so on standard error with the option and
// the reason, where the operator sees it. The texts on standard output and
// the exit code stay those of a written request. The result of
// VANTOR_Sincronizar_Controladoras.
int VANTOR_ConsoleResyncRequest(int mode, const char* option);

// The texts of "-resinc-all" on standard output, before and after the
// request.
inline constexpr char kResyncAllStartText[] = "\nResincronizando tudo...\n";
inline constexpr char kResyncAllDoneText[] = "\r\nPronto\n\n\r\n";

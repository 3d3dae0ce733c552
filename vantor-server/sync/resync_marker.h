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
// and the maintenance jobs): asks for `mode` on every client. When the
// request was not written it says so on standard output, where the
// closing text of a written request would stand, with the option and the
// reason, and the caller ends with kExitResyncNotRequested: a request told
// as done would leave the operator waiting for a resynchronisation that
// never comes. The result of VANTOR_Sincronizar_Controladoras.
int VANTOR_ConsoleResyncRequest(int mode, const char* option);

// The exit code of a console resynchronisation request that was not
// written (a written one ends with 0).
inline constexpr int kExitResyncNotRequested = 1;

// The texts of "-resinc-all" on standard output, before and after a
// written request.
inline constexpr char kResyncAllStartText[] = "\nResincronizando tudo...\n";
inline constexpr char kResyncAllDoneText[] = "\r\nPronto\n\n\r\n";

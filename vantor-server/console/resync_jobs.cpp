// The console's resynchronisation requests: a marker row the running
// server's resynchronisation check carries out.
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/sync/resync_marker.h"
#include "zavt/console_args.h"
#include "zavt/system.h"
#include "zavt/tcp_print.h"

// When the switch is present this ends the process itself: with kExitResyncNotRequested if the
// request was not placed, with 0 after the closing text. The 0 it returns therefore means only
// that the switch was absent and nothing was done.
int VANTOR_ResincALL(int argc, char** argv) {
  if (u_CMD_Arg_Check(argc, argv, "-resinc-all") <= 0) return 0;
  u_tcp_fprintf(kConsoleChannel, "%s", kResyncAllStartText);
  if (VANTOR_ConsoleResyncRequest(kResyncModeFull, "-resinc-all") != 0)
    ZAVT::sSystem::Exit(kExitResyncNotRequested, "VANTOR_ResincALL", false);
  u_tcp_fprintf(kConsoleChannel, "%s", kResyncAllDoneText);
  ZAVT::sSystem::Exit(0, "VANTOR_ResincALL", false);
}

int VANTOR_Resinc(int argc, char** argv) {
  if (u_CMD_Arg_Check(argc, argv, "-resinc") <= 0) return 0;
  u_tcp_fprintf(kConsoleChannel, "\r\nResincronizando...");
  const int result = VANTOR_ConsoleResyncRequest(kResyncModePartial, "-resinc");
  // A partial request prints no closing text, so a failure shows here only in the exit code.
  JOB_Exit(result == 0 ? 0 : kExitResyncNotRequested, "VANTOR_Resinc", __LINE__);
}

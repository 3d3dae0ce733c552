/*
 * Prints, flushes stdout and exits; static destructors run, but those of callers' local objects do
 * not.
 */
#include "vantor-server/server/app_exit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/debug_printer.h"

void APP_FecharSair() {
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "APP_FecharSair", 54);
  DEBUG_Printf("SAINDO");
  std::fflush(stdout);
  std::exit(0);
}

/*
 * Takes the process down in a fixed order: trace lines, the restart mark, file closing, the
 * companion programs, then the exit.
 */
#include "platform/restart.h"

#include <string>

#include "platform/debug_printer.h"
#include "platform/open_file_registry.h"
#include "platform/process_kill.h"
#include "zavt/platform_state.h"
#include "zavt/settings.h"
#include "zavt/system.h"

void ZAVTS4_Restart() {
  for (int i = 0; i < 3; ++i) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("....");
  }
  // An atomic OR keeps the other flag bits.
  ZAVTS4.flags.fetch_or(ZAVTS4_FLAG_RESTART);
  FS_CloseAllFiles();

  for (const std::string& name : vantor::Settings::instance().getList("restart_companions"))
    KILLALL(name.c_str());
  ZAVT::sSystem::Exit(-6, "ZAVTS4_Restart", false);
}

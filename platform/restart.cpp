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
  ZAVTS4.flags.fetch_or(ZAVTS4_FLAG_RESTART);
  FS_CloseAllFiles();

  std::string names = vantor::Settings::instance().get("restart_companions", "");
  size_t at = 0;
  while (at <= names.size()) {
    size_t end = names.find(',', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) KILLALL(name.c_str());
    at = end + 1;
  }
  ZAVT::sSystem::Exit(-6, "ZAVTS4_Restart", false);
}

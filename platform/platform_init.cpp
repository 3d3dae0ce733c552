#include "platform/platform_init.h"

#include "platform/process_kill.h"
#include "platform/program_runner.h"
#include "zavt/system.h"
#include "zavt/timer_service.h"

namespace {

// The board-level set-up of the platform's other targets; nothing here.
int lowLevelHook() { return 0; }

}  // namespace

int PLT_Init_LowLevel() {
  lowLevelHook();
  // The system object sits below this layer and cannot run programs itself.
  ZAVT::sSystem::SetProcessKiller(&KILLALL);
  ZAVT::sConsole::SetCommandExecutor(&HAL_OS_Exec);
  // The timer service owns the one tick thread; a tick of our own beside it
  // would count every timer down twice as fast.
  return HAL_Timer_StartTick() ? 0 : 1;
}

uint32_t* ZAVTS4_PLT_Init() { return HAL_Timer_Add_WithName(4, "timer_enb_rs485"); }

void PLT_Init_IO() {}
void WDT_Clear() {}
void HAL_clrwdt() {}

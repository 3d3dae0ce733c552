#pragma once
// Start-up hooks of the platform layer and the watchdog entry points.
#include <cstdint>

// The platform layer's start: gives the system object its process killer
// (KILLALL, behind ZAVT::sSystem::KillAllProcessByName) and its command
// executor (HAL_OS_Exec, behind ZAVT::sConsole::Exec), and starts the
// millisecond tick that drives the software timers. The tick is the timer
// service's one thread (HAL_Timer_StartTick): calling this again starts no
// second one. Returns 0 when the tick runs, 1 when it could not be started.
int PLT_Init_LowLevel();

// Registers the platform's RS-485 enable timer (type 4, "timer_enb_rs485")
// and returns its value word. Each call registers one more such timer.
uint32_t* ZAVTS4_PLT_Init();

// Nothing to set up and no watchdog to refresh on this platform.
void PLT_Init_IO();
void WDT_Clear();
void HAL_clrwdt();

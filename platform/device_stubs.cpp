/*
 * Gives the device calls a form that links and runs with no hardware behind it. Output and input
 * calls still translate their numbers into command words and status bits, but these end in
 * writeIoCommand and readIoStatus, which do nothing and answer 0. The display state is guarded by
 * its own lock.
 */
#include "platform/device_stubs.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os_delay.h"
#include "zavt/platform_state.h"
#include "zavt/system.h"

namespace {

constexpr int kDisplayStateBytes = 48;

std::mutex g_displayLock;
uint8_t g_displayState[kDisplayStateBytes];  // guarded by g_displayLock

// The I/O device's command words.
constexpr uint32_t kOutput1On = 7;
constexpr uint32_t kOutput2On = 8;
constexpr uint32_t kOutputsOff = 15;

// The status-word bit of each input, 1 to 4.
constexpr int kInputBit[] = {7, 4, 5, 6};

// An exit status keeps its low eight bits: -1000 + 4 * 256 = 24.
constexpr int kExitStatus = -1000;

// No I/O device is attached on this platform: commands go nowhere and the
// status word reads 0.
void writeIoCommand(uint32_t) {}
uint32_t readIoStatus() { return 0; }

}  // namespace

void GUI_SetColorA(uint32_t) {}
void GUI_SetColorB(uint32_t) {}
void GUI_SetSize(int) {}
void GUI_Clear() {}
void GUI_Print(const char*) {}

void GUI_ClearState() {
  std::lock_guard lock(g_displayLock);
  std::memset(g_displayState, 0, sizeof g_displayState);
}

int HAL_ReadRfLine() { return 0; }
int HAL_ReadWiegandLine(int, int) { return 0; }

void HAL_SetOutput(int output, int state) {
  if (output != 1 && output != 2) return;
  // Both outputs share one off command: state 0 sends 15 whichever output was named.
  writeIoCommand(state == 0 ? kOutputsOff : output == 1 ? kOutput1On : kOutput2On);
}

int HAL_GetInput(int input) {
  if (input < 1 || input > 4) return 0;
  // Shifts the input's bit down to position 0: input 1 takes bit 7, input 2 takes bit 4.
  return static_cast<int>(readIoStatus() >> kInputBit[input - 1] & 1u);
}

int HAL_GetInput1() { return HAL_GetInput(1); }
int HAL_GetInput2() { return HAL_GetInput(2); }
int HAL_GetInput3() { return HAL_GetInput(3); }
int HAL_GetInput4() { return HAL_GetInput(4); }

void HAL_ConsolePutText(const char* text) {
  char line[256];
  // A null text counts as empty, and a longer one is cut to 255 characters.
  std::snprintf(line, sizeof line, "%s", text != nullptr ? text : "");
}

void HAL_ConsolePutHex(uint32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "%X", value);
}

void HAL_ConsolePutDec(int32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "%d", value);
}

void HAL_Exit() { ZAVT::sSystem::Exit(kExitStatus, "HAL_Exit", false); }

void ZAVTS4_SetMode0() { ZAVTS4.mode = 0; }
void ZAVTS4_SetMode1() { ZAVTS4.mode = 1; }
void ZAVTS4_SetMode2() { ZAVTS4.mode = 2; }

int HAL_TaskDelayMs2(int32_t ms) { return HAL_TaskDelayMs(ms); }

#pragma once
// Device entry points of the maker's other hardware targets that have no
// hardware behind them on a Linux PC: the display, the RF and Wiegand input
// lines, two I/O outputs and four inputs, the serial console and the
// platform's mode word. Each does here what the table of the platform says
// (mostly nothing) and may be called from any thread.
#include <cstdint>

// Display: nothing is drawn.
void GUI_SetColorA(uint32_t rgb);
void GUI_SetColorB(uint32_t rgb);
void GUI_SetSize(int size);
void GUI_Clear();
void GUI_Print(const char* text);
// Clears the display's 48-byte state.
void GUI_ClearState();

// The RF receiver line and a Wiegand reader's data line (channel 0 or 1,
// line 0 for D0, 1 for D1): no receiver or reader here, so 0.
int HAL_ReadRfLine();
int HAL_ReadWiegandLine(int channel, int line);

// Switches output 1 or 2 on or off (state non-zero: on). No I/O device is
// attached here, so the command goes nowhere; other outputs do nothing.
void HAL_SetOutput(int output, int state);
// Input 1 to 4 as the I/O device's status word carries it; with no device
// every input reads 0, as does any other input number.
int HAL_GetInput(int input);
int HAL_GetInput1();
int HAL_GetInput2();
int HAL_GetInput3();
int HAL_GetInput4();

// The serial console of the other targets: the text or number is formatted
// and nothing is written.
void HAL_ConsolePutText(const char* text);
void HAL_ConsolePutHex(uint32_t value);
void HAL_ConsolePutDec(int32_t value);

// Ends the process with exit status -1000 (seen by the parent as 24).
[[noreturn]] void HAL_Exit();

// Set the mode word of the platform state record to 0, 1 or 2.
void ZAVTS4_SetMode0();
void ZAVTS4_SetMode1();
void ZAVTS4_SetMode2();

// HAL_TaskDelayMs under the other targets' name.
int HAL_TaskDelayMs2(int32_t ms);

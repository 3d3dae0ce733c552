#pragma once
// The serial glue: one process-wide port record per UART, opened and closed
// for the reader-module code.
#include "platform/hw_serial.h"

// The four records, UART0 to UART3.
extern tpSERIAL HAL_SerialPorts[SERIAL_UARTS];

// Numbers the four records 0 to 3.
void HAL_Serial_Init();
// Opens the port with its receive task and installs the UART's close
// routine and the glue's hooks. 0, or 1 (state closed).
int HAL_SerialOpen(tpSERIAL* serial);
// Closes an open port and clears its user hook: the close result, or 0 when
// it was closed already.
int HAL_SerialClose(tpSERIAL* serial);
// 0 when the port's device can be opened for reading, 1 when not.
int HAL_SerialDeviceExists(tpSERIAL* serial);

#pragma once
// The private block of an open serial port, shared by the driver
// (hw_serial.cpp) and its receive task (serial_receive.cpp).
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/hw_serial.h"

constexpr int SERIAL_RX_BUFFER_BYTES = 256;

struct tpSERIAL_PLT {
  std::atomic<int> fd{-1};  // -1 while no device is open
  uint32_t* presenceTimer = nullptr;  // "ptr->tcheckexist", type 16
  std::atomic<int32_t> lastByte{-1};  // -1 when empty
  uint8_t rxBuffer[SERIAL_RX_BUFFER_BYTES] = {};
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // one transfer at a time
  termios tio{};
  // Set before the receive task starts, cleared by the task as the last
  // thing it does: the block is freed only after that.
  std::atomic<bool> taskRunning{false};
};

// Whether the record's device is there (a file status call on its machine
// path).
bool SERIAL_DeviceExists(const tpSERIAL* serial);
// Closes the port's descriptor, if open, and marks it closed.
void SERIAL_CloseDescriptor(tpSERIAL_PLT* plt);
// Opens the record's device again into its block and sets the state back
// to open unless a close was asked for meanwhile. 0, or 1 with the reason in
// `why` (the block is kept either way).
int SERIAL_Reopen(tpSERIAL* serial, std::string& why);
// Whether serial debug (word 4 of ZAVTS4I) is on.
bool SERIAL_DebugOn();

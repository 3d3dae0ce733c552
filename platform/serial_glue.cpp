/*
 * Opens and closes serial ports and gives each opened record a close routine. That routine takes
 * no argument, so g_opened remembers the record last opened on each UART. The record's UART number
 * selects both the slot and the routine, so it must be set before opening.
 */
#include "platform/serial_glue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/machine_root.h"

tpSERIAL HAL_SerialPorts[SERIAL_UARTS];

namespace {

void nothing() {}

// The record the glue last opened on each UART.
std::atomic<tpSERIAL*> g_opened[SERIAL_UARTS];

// The close routine of UART N: closes the record opened on it.
template <int N>
int closeUart() {
  tpSERIAL* serial = g_opened[N].load();
  if (serial == nullptr) return 0;
  int result = 0;
  // The slot keeps its record after a close, so the state is what stops a second close from
  // reaching the port.
  if (serial->state != SERIAL_CLOSED) result = HW_SERIAL_Close(serial);
  serial->state = SERIAL_CLOSED;
  serial->userHook = nullptr;
  return result;
}

using CloseRoutine = int (*)();
// Indexed by UART number, so the entries must stay in that order.
const CloseRoutine kCloseRoutines[SERIAL_UARTS] = {closeUart<0>, closeUart<1>, closeUart<2>,
                                                   closeUart<3>};

}  // namespace

void HAL_Serial_Init() {
  for (int i = 0; i < SERIAL_UARTS; ++i) HAL_SerialPorts[i].uart = static_cast<uint8_t>(i);
}

int HAL_SerialOpen(tpSERIAL* serial) {
  if (HW_SERIAL_Init(serial, true) != 0) {
    if (serial != nullptr) serial->state = SERIAL_CLOSED;
    return 1;
  }
  g_opened[serial->uart].store(serial);
  serial->close = kCloseRoutines[serial->uart];
  serial->glueHook1 = nothing;
  serial->glueHook2 = nothing;
  serial->glueHook3 = nothing;
  return 0;
}

int HAL_SerialClose(tpSERIAL* serial) {
  if (serial == nullptr || serial->state == SERIAL_CLOSED) return 0;
  const int result = HW_SERIAL_Close(serial);
  serial->state = SERIAL_CLOSED;
  // The user hook does not survive a close and must be set again after reopening.
  serial->userHook = nullptr;
  return result;
}

int HAL_SerialDeviceExists(tpSERIAL* serial) {
  if (serial == nullptr) return 1;
  // O_NONBLOCK avoids waiting for a carrier, and O_NOCTTY keeps the port from becoming the
  // controlling terminal.
  const int fd = ::open(vantor::platform::machinePath(serial->devname).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Any failed open counts as absent, including a lack of permission.
  if (fd < 0) return 1;
  ::close(fd);
  return 0;
}

// The receive task of a serial port: delivers the received bytes and
// watches the device (see hw_serial.h).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/debug_printer.h"
#include "platform/hal_timer_access.h"
#include "platform/hw_serial.h"
#include "platform/hw_serial_block.h"
#include "platform/os_delay.h"
#include "zavt/log.h"

namespace {

// The task's pauses (ms): at its start, per cycle, while the device is
// gone, before a returning device is opened, after it failed to open.
constexpr int kStartPauseMs = 10;
constexpr int kCyclePauseMs = 1;
constexpr int kGonePauseMs = 2000;
constexpr int kSettlePauseMs = 100;
constexpr int kReopenFailedPauseMs = 5000;
constexpr int kLeavePauseMs = 5;
// The presence check runs, once a read or wait failed, each time this
// load of the presence timer has run out.
constexpr uint32_t kPresenceCheckMs = 10;
constexpr int kPollMs = 100;

bool running(const tpSERIAL* serial) {
  const uint8_t s = serial->state;
  return s == SERIAL_OPEN || s == SERIAL_LOST;
}

// Waits for input (or, without a callback, only for the device's end) and
// delivers what came. False when the device failed: an error, a hang-up, or
// a read of nothing after the device said it had input.
bool receive(tpSERIAL* serial, tpSERIAL_PLT* plt) {
  const int fd = plt->fd.load();
  if (fd < 0) return false;
  const bool delivering = serial->rxCallback != nullptr;
  pollfd p{fd, static_cast<short>(delivering ? POLLIN : 0), 0};
  const int ready = ::poll(&p, 1, kPollMs);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  if ((p.revents & POLLIN) == 0) return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  const ssize_t n = ::read(fd, plt->rxBuffer, sizeof plt->rxBuffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    const uint8_t byte = plt->rxBuffer[i];
    DEBUG_PRINT_WHEN(SERIAL_DebugOn(), DEBUG_HEADER_FMT, __func__, "[U%d] %02X", serial->uart,
                     byte);
    if (byte == 0 && serial->dropZero != 0) continue;
    if (serial->rxPaused != 0) continue;
    void (*callback)(uint8_t) = serial->rxCallback;
    if (callback != nullptr) callback(byte);
  }
  return true;
}

// The device is gone: waits for it to come back and opens it again. False
// when a close was asked for meanwhile.
bool waitForDevice(tpSERIAL* serial, tpSERIAL_PLT* plt) {
  const int uart = serial->uart;
  const std::string name = vantor::log::Excerpt(serial->devname);
  LOGI("devname: %s uart: %d. desconectado", name.c_str(), uart);
  SERIAL_CloseDescriptor(plt);
  uint8_t open = SERIAL_OPEN;
  serial->state.compare_exchange_strong(open, SERIAL_LOST);
  bool failedBefore = false;
  for (;;) {
    if (serial->state != SERIAL_LOST) {
      LOGI("devname: %s uart: %d. sinalizou para fechar", name.c_str(), uart);
      return false;
    }
    if (!SERIAL_DeviceExists(serial)) {
      HAL_TaskDelayMs(kGonePauseMs);
      continue;
    }
    HAL_TaskDelayMs(kSettlePauseMs);
    LOGI("devname: %s uart: %d. reconectando", name.c_str(), uart);
    std::string why;
    if (SERIAL_Reopen(serial, why) == 0) {
      LOGI("devname: %s uart: %d. reconectado com sucesso", name.c_str(), uart);
      return true;
    }
    // Once per outage at warning; the retries every 5 s at debug.
    if (!failedBefore)
      LOGW("devname: %s uart: %d. erro ao abrir: %s", name.c_str(), uart, why.c_str());
    else
      LOGD("devname: %s uart: %d. erro ao abrir: %s", name.c_str(), uart, why.c_str());
    failedBefore = true;
    HAL_TaskDelayMs(kReopenFailedPauseMs);
  }
}

}  // namespace

void* tkSerialReceive(void* arg) {
  auto* serial = static_cast<tpSERIAL*>(arg);
  // The block stays until this task says it has ended (taskRunning).
  tpSERIAL_PLT* plt = serial->plt;
  DEBUG_PRINT_WHEN(SERIAL_DebugOn(), DEBUG_HEADER_FMT, __func__,
                   "devname: %s uart: %d  isr_rx_event: %X\r\n", serial->devname, serial->uart,
                   serial->rxCallback != nullptr ? 1u : 0u);
  HAL_TaskDelayMs(kStartPauseMs);
  bool failed = false;
  HAL_TIMER_SetValue(plt->presenceTimer, kPresenceCheckMs);
  HAL_TaskDelayMs(kStartPauseMs);

  while (running(serial)) {
    HAL_TaskDelayMs(kCyclePauseMs);
    if (failed && HAL_TIMER_GetValue(plt->presenceTimer) == 0) {
      if (!SERIAL_DeviceExists(serial)) {
        if (!waitForDevice(serial, plt)) break;
        failed = false;
      }
      HAL_TIMER_SetValue(plt->presenceTimer, kPresenceCheckMs);
    }
    if (serial->state != SERIAL_OPEN) continue;
    if (!receive(serial, plt)) failed = true;
  }

  serial->state = SERIAL_CLOSED;
  LOGD("devname: %s uart: %d. saiu da tarefa", vantor::log::Excerpt(serial->devname).c_str(),
       serial->uart);
  HAL_TaskDelayMs(kLeavePauseMs);
  plt->taskRunning = false;
  return nullptr;
}

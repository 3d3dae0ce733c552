/*
 * Carries checksummed frames between the reader modules and a serial port. Sending appends the
 * checksum and writes the frame in one call. Receiving polls the port and hands bytes to the
 * caller's handler, and MODULE_TakeByte and MODULE_EndFrame keep the state of the reply in the
 * link. The caller decides where a frame ends, as nothing here reads a length field.
 */
#include "platform/reader_module_link.h"

#include "platform/hal_timer_access.h"
#include "platform/os_delay.h"
#include "platform/serial_glue.h"
#include "zavt/timer_service.h"

namespace {
constexpr int kReplyPollPauseMs = 1;
constexpr int kReplyTimerType = 4;
}  // namespace

int MODULE_OpenLink(tpMODULE_LINK& link, int32_t baud, const char* timerName) {
  if (link.port == nullptr) return 1;
  link.port->baudrate = baud;
  if (link.tmrOut == nullptr) link.tmrOut = HAL_Timer_Add_WithName(kReplyTimerType, timerName);
  return HAL_SerialOpen(link.port);
}

bool MODULE_TakeByte(tpMODULE_LINK& link, uint8_t byte, uint8_t startByte) {
  if (!link.inFrame) {
    if (byte == startByte) {
      link.inFrame = true;
      link.length = 0;
      // The checksum covers the start byte, so the sum begins with it although the byte is not
      // stored.
      link.checksum = byte;
    }
    return false;
  }
  if (link.length >= MODULE_FRAME_BYTES) {  // longer than any reply: not one
    link.inFrame = false;
    return false;
  }
  // A byte equal to the start byte is plain data here and does not restart the frame.
  link.buffer[link.length++] = byte;
  link.checksum = static_cast<uint8_t>(link.checksum + byte);
  return true;
}

bool MODULE_EndFrame(tpMODULE_LINK& link) {
  link.inFrame = false;
  link.ready = link.checksum == 0;
  return link.ready;
}

uint8_t MODULE_Checksum(const std::vector<uint8_t>& frame) {
  unsigned sum = 0;
  for (uint8_t b : frame) sum += b;
  // A sum of 0x1F3 leaves 0xF3 and gives 0x0D. The outer mask turns 0x100 into 0 when the sum is
  // already a multiple of 256.
  return static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

int MODULE_SendFrame(tpSERIAL* port, std::vector<uint8_t> frame) {
  frame.push_back(MODULE_Checksum(frame));
  if (port == nullptr) return 1;
  const int size = static_cast<int>(frame.size());
  return _send(port, frame.data(), size) == size ? 0 : 1;
}

int MODULE_ReceiveReply(tpSERIAL* port, uint32_t* timer, uint32_t timeoutMs,
                        const std::function<bool(uint8_t)>& onByte,
                        const std::atomic<bool>* abort) {
  HAL_TIMER_SetValue(timer, timeoutMs);
  while (HAL_TIMER_GetValue(timer) > 0 && (abort == nullptr || !*abort)) {
    const int c = HW_SERIAL_GetChar(port, 0);
    if (c < 0) {
      // Only an empty port causes a pause; waiting bytes are drained without delay.
      HAL_TaskDelayMs(kReplyPollPauseMs);
      continue;
    }
    if (onByte(static_cast<uint8_t>(c))) return 0;
  }
  return 1;
}

#include "platform/reader_module_link.h"

#include "platform/hal_timer_access.h"
#include "platform/os_delay.h"

namespace {
constexpr int kReplyPollPauseMs = 1;
}  // namespace

uint8_t MODULE_Checksum(const std::vector<uint8_t>& frame) {
  unsigned sum = 0;
  for (uint8_t b : frame) sum += b;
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
      HAL_TaskDelayMs(kReplyPollPauseMs);
      continue;
    }
    if (onByte(static_cast<uint8_t>(c))) return 0;
  }
  return 1;
}

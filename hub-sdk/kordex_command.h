#pragma once
// The command skeleton every hub command follows, and the helpers around it:
// a bounded packet writer, a bounded reply reader, and bounded copies into
// callers' text buffers.
//
// A command:
//   1. KORDEX_Take (a non-zero answer: 20),
//   2. waits for the link (1: not connected),
//   3. writes its packet into the transmit context,
//   4. exchanges it (PROTOCOLO_TxRx: 0 reply, 20 busy, else no reply),
//   5. while the hub answers busy and retries remain (the handle's retry
//      count), sleeps 500 ms and goes back to 2, building the packet again,
//   6. reads the reply, releases the lock and returns.
// KORDEX_SDK_Exchange runs steps 2 to 5 for a command that holds the lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "hub-sdk/kordex_cmd.h"

// Pause between two tries of a command the hub answered busy (ms, nominal).
inline constexpr int KORDEX_BUSY_RETRY_PAUSE_MS = 500;

// Writes a packet into a fixed buffer; multi-byte numbers big-endian. A write
// past the room sets overflow and writes nothing.
class KORDEX_PACKET {
 public:
  KORDEX_PACKET(uint8_t* buffer, size_t room) : data_(buffer), room_(room) {}

  KORDEX_PACKET& u8(uint8_t value);
  KORDEX_PACKET& u16(uint16_t value);
  KORDEX_PACKET& u32(uint32_t value);
  KORDEX_PACKET& bytes(const void* data, size_t size);
  KORDEX_PACKET& zeros(size_t count);
  // The text and, with `terminate`, its terminating zero.
  KORDEX_PACKET& text(const char* text, bool terminate = true);
  // The four header bytes: group, command, byte 2, selector.
  KORDEX_PACKET& header(char group, char command, uint8_t byte2 = 0, uint8_t selector = 0);

  size_t length() const { return length_; }
  bool overflow() const { return overflow_; }
  uint8_t* data() { return data_; }
  size_t room() const { return room_; }

 private:
  bool fits(size_t n);
  uint8_t* data_;
  size_t room_;
  size_t length_ = 0;
  bool overflow_ = false;
};

// Builds the packet; false sends nothing. The length written becomes the
// transmit context's length.
using KORDEX_BUILD = std::function<bool(KORDEX_PACKET& packet)>;

struct KORDEX_EXCHANGE_OPTIONS {
  // Send again while the hub answers busy (the handle's retry count).
  bool retryBusy = true;
  // Reply time-out of the receive context for each try (0: unchanged); the
  // previous value is put back right after every exchange.
  uint16_t replyTimeoutSec = 0;
  // Called before each new try after a busy answer.
  std::function<void()> onRetry;
};

// Waits for the link, builds and sends the packet, and asks again while the
// hub answers busy (steps 2 to 5 of the command skeleton at the top of this
// file); the caller holds the command lock.
// 0: the hub answered, the reply is in the receive context (KORDEX_REPLY).
// 1: the link was not usable.
// 7: the packet could not be built (the builder refused, or it did not fit).
// 20: the hub was still busy after the retries (or once, without retries).
// 21: no answer.
KORDEX_SDK_RESULT KORDEX_SDK_Exchange(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                      const KORDEX_EXCHANGE_OPTIONS& options = {});

// After KORDEX_SDK_Exchange gave 21: whether its last try sent the packet,
// whole or in part, so that the hub may have the command and act on it
// though no reply came. Read by the caller while it still holds the lock.
bool KORDEX_SDK_LastPacketSent(const cKORDEX_CMD* handle);

// One PROTOCOLO_TxRx on the handle's contexts, with the outcome recorded as
// the handle's last exchange. The caller holds the command lock.
int KORDEX_SDK_TxRx(cKORDEX_CMD* handle);

// The reply in the receive context, read only within what arrived.
class KORDEX_REPLY {
 public:
  explicit KORDEX_REPLY(const cKORDEX_CMD* handle);

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // The hub's status byte (byte 3); 0xFF when the reply is shorter.
  uint8_t status() const;

  bool has(size_t offset, size_t count) const;
  // Each reads at `offset`; false (and `out` untouched) past the end.
  bool u8(size_t offset, uint8_t* out) const;
  bool u16(size_t offset, uint16_t* out) const;
  bool u32(size_t offset, uint32_t* out) const;
  // The zero-terminated text at `offset`, cut at the end of the reply; ""
  // past the end.
  std::string text(size_t offset) const;
  // The same copied into `out` (room `size`, always terminated); the bytes
  // copied.
  size_t copyText(size_t offset, char* out, size_t size) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Copies `text` into a caller's buffer of `size` bytes, cut to fit and
// terminated; nothing for a null buffer or size 0. The bytes copied.
size_t KORDEX_CopyText(char* out, size_t size, const char* text);
// The same into an error text of KORDEX_SDK_ERROR_TEXT_SIZE bytes.
void KORDEX_SetErrorText(char* errorText, const char* text);

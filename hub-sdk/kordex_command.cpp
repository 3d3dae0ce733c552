/*
 * Carries a hub command from packet to reply. A builder fills the transmit buffer through
 * KORDEX_PACKET, KORDEX_SDK_Exchange sends it and turns the outcome into a result code, and
 * KORDEX_REPLY then reads the receive buffer. Both buffers belong to the handle's controller and
 * serve the next exchange too, so the caller keeps the command lock until it has finished with the
 * reply.
 */
#include "hub-sdk/kordex_command.h"

#include <cstring>

#include "hub-sdk/kordex_link.h"
#include "zavt/hub_wire_format.h"
#include "zavt/time_seam.h"

// ---- packet ----

bool KORDEX_PACKET::fits(size_t n) {
  // length_ never exceeds room_, so the subtraction cannot wrap, as length_ + n could. With room
  // 10 and length 8, a u32 needs 4 but has 2 and sets overflow_. The flag stays set, so a later u8
  // is refused too and no packet goes out with a gap.
  if (overflow_ || n > room_ - length_) {
    overflow_ = true;
    return false;
  }
  return true;
}

KORDEX_PACKET& KORDEX_PACKET::u8(uint8_t value) {
  if (fits(1)) data_[length_++] = value;
  return *this;
}

KORDEX_PACKET& KORDEX_PACKET::u16(uint16_t value) {
  // Room for both bytes is checked at once, so a number is never half written; 0x1234 goes out as
  // 0x12, 0x34.
  if (fits(2)) {
    data_[length_++] = static_cast<uint8_t>(value >> 8);
    data_[length_++] = static_cast<uint8_t>(value);
  }
  return *this;
}

KORDEX_PACKET& KORDEX_PACKET::u32(uint32_t value) {
  if (fits(4)) {
    for (int shift = 24; shift >= 0; shift -= 8)
      data_[length_++] = static_cast<uint8_t>(value >> shift);
  }
  return *this;
}

KORDEX_PACKET& KORDEX_PACKET::bytes(const void* data, size_t size) {
  // Tested before the null check, so a null pointer with size 0 is a valid empty write.
  if (size == 0) return *this;
  if (data == nullptr) {
    overflow_ = true;
    return *this;
  }
  if (fits(size)) {
    std::memcpy(data_ + length_, data, size);
    length_ += size;
  }
  return *this;
}

KORDEX_PACKET& KORDEX_PACKET::zeros(size_t count) {
  if (fits(count)) {
    std::memset(data_ + length_, 0, count);
    length_ += count;
  }
  return *this;
}

KORDEX_PACKET& KORDEX_PACKET::text(const char* text, bool terminate) {
  const char* t = text != nullptr ? text : "";
  // Null counts as empty text: with terminate it still writes one zero byte. "ab" takes 3 bytes
  // with terminate, 2 without.
  return bytes(t, std::strlen(t) + (terminate ? 1 : 0));
}

KORDEX_PACKET& KORDEX_PACKET::header(char group, char command, uint8_t byte2, uint8_t selector) {
  return u8(static_cast<uint8_t>(group)).u8(static_cast<uint8_t>(command)).u8(byte2).u8(selector);
}

// ---- exchange ----

int KORDEX_SDK_TxRx(cKORDEX_CMD* handle) {
  cKORDEX_Controller* c = handle->controller;
  const int result = PROTOCOLO_TxRx(&c->transmit, &c->receive, &c->receive);
  if (result == PROTOCOLO_RESULT_ANSWERED)
    handle->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  else if (result == PROTOCOLO_RESULT_BUSY)
    handle->RecordExchange(KORDEX_EXCHANGE_BUSY, "");
  else
    handle->RecordExchange(KORDEX_EXCHANGE_NO_REPLY, PROTOCOLO_LastError(&c->transmit));
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_Exchange(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                      const KORDEX_EXCHANGE_OPTIONS& options) {
  if (handle == nullptr || handle->controller == nullptr) return KORDEX_SDK_RESULT_NOT_CONNECTED;
  // A local copy, so a change to the handle's count during the command affects only later
  // commands.
  int retries = handle->retryCount.load();
  for (;;) {
    // Waited for on every try, since the link may have dropped during the pause after a busy
    // answer.
    if (KORDEX_SDK_CMD_WaitConnection(handle) != KORDEX_SDK_RESULT_OK)
      return KORDEX_SDK_RESULT_NOT_CONNECTED;
    cKORDEX_Controller* c = handle->controller;
    // Each try builds its packet afresh in the transmit buffer.
    KORDEX_PACKET packet(c->transmit.buffer, ZAVT::hubwire::kPacketBufferSize);
    // The buffer is tested first, so the builder never runs on a null one. An empty packet is
    // refused like an overflow.
    if (c->transmit.buffer == nullptr || !build(packet) || packet.overflow() ||
        packet.length() == 0)
      return KORDEX_SDK_RESULT_INVALID;
    c->transmit.length = static_cast<uint16_t>(packet.length());
    // A command with a longer reply time-out sets it for this exchange only.
    const uint16_t previousTimeout = c->receive.timeoutSec;
    if (options.replyTimeoutSec != 0) c->receive.timeoutSec = options.replyTimeoutSec;
    const int result = KORDEX_SDK_TxRx(handle);
    // Restored before any of the returns below, so no outcome leaves the longer time-out behind.
    if (options.replyTimeoutSec != 0) c->receive.timeoutSec = previousTimeout;
    if (result == PROTOCOLO_RESULT_ANSWERED) return KORDEX_SDK_RESULT_OK;
    if (result != PROTOCOLO_RESULT_BUSY) return KORDEX_SDK_RESULT_NO_ANSWER;
    // A busy hub is asked again after a pause while retries remain.
    if (!options.retryBusy || retries <= 0) return KORDEX_SDK_RESULT_BUSY;
    vantor::timeseam::sleepMs(KORDEX_BUSY_RETRY_PAUSE_MS);
    // A retry count of 2 allows three tries in all: the first and two more.
    --retries;
    if (options.onRetry) options.onRetry();
  }
}

bool KORDEX_SDK_LastPacketSent(const cKORDEX_CMD* handle) {
  return handle != nullptr && handle->controller != nullptr &&
         PROTOCOLO_LastRequestSent(&handle->controller->transmit);
}

// ---- reply ----

KORDEX_REPLY::KORDEX_REPLY(const cKORDEX_CMD* handle) {
  // An early return leaves size_ at 0, so later reads fail or give empty text instead of touching
  // a null pointer.
  if (handle == nullptr || handle->controller == nullptr) return;
  const tpPROTOCOLO_CTX& rx = handle->controller->receive;
  if (rx.buffer == nullptr) return;
  // Points into the receive buffer without copying, so values must be taken out before another
  // exchange overwrites it.
  data_ = rx.buffer;
  // A length larger than the buffer cannot be right, so the reply counts as empty.
  size_ = rx.length <= ZAVT::hubwire::kPacketBufferSize ? rx.length : 0;
}

uint8_t KORDEX_REPLY::status() const { return size_ >= 4 ? data_[3] : 0xFF; }

bool KORDEX_REPLY::has(size_t offset, size_t count) const {
  // Written as a subtraction so that a huge count cannot wrap. With size 6, offset 5 and count 2,
  // only 1 byte is left and the answer is false.
  return offset <= size_ && count <= size_ - offset;
}

bool KORDEX_REPLY::u8(size_t offset, uint8_t* out) const {
  if (!has(offset, 1) || out == nullptr) return false;
  *out = data_[offset];
  return true;
}

bool KORDEX_REPLY::u16(size_t offset, uint16_t* out) const {
  if (!has(offset, 2) || out == nullptr) return false;
  *out = static_cast<uint16_t>((data_[offset] << 8) | data_[offset + 1]);
  return true;
}

bool KORDEX_REPLY::u32(size_t offset, uint32_t* out) const {
  if (!has(offset, 4) || out == nullptr) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | data_[offset + i];
  *out = v;
  return true;
}

std::string KORDEX_REPLY::text(size_t offset) const {
  if (offset >= size_) return {};
  const auto* start = reinterpret_cast<const char*>(data_ + offset);
  // strnlen stops at the end of the reply, so text that arrived without its zero is not read past.
  return std::string(start, strnlen(start, size_ - offset));
}

size_t KORDEX_REPLY::copyText(size_t offset, char* out, size_t size) const {
  return KORDEX_CopyText(out, size, text(offset).c_str());
}

size_t KORDEX_CopyText(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return 0;
  // One byte is kept for the terminator: with size 5, "abcdef" is cut to "abcd" and 4 is returned.
  const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  // memmove allows text and out to overlap.
  if (n > 0) std::memmove(out, text, n);
  out[n] = '\0';
  return n;
}

void KORDEX_SetErrorText(char* errorText, const char* text) {
  // The size is assumed, not passed, so errorText must be null or have at least this much room.
  KORDEX_CopyText(errorText, KORDEX_SDK_ERROR_TEXT_SIZE, text);
}

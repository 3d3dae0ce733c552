/*
 * Talks to the module in frames over the shared serial link. Opening sends a fixed series of
 * configuration frames, while the table and block calls pair each Send with a Receive and go on
 * only when a reply came. Receive leaves the header in the module struct and the raw bytes in the
 * link's buffer, where they last until the next reply.
 */
#include "platform/reader_module_k6290.h"

#include <cstring>
#include <vector>

#include "platform/reader_module_link.h"

namespace {

constexpr uint8_t k6290RequestStart = 0x0A;
constexpr uint8_t k6290ReplyStart = 0x0B;
constexpr int k6290HeaderBytes = 3;  // address, length, command
// The length byte counts the command and the checksum besides the data.
constexpr int k6290LengthOverhead = 2;
constexpr uint8_t k6290Broadcast = 0xFF;
constexpr uint8_t k6290TableCommand = 137;
constexpr uint8_t k6290BlockCommand = 136;
constexpr uint8_t k6290BlockReplyLength = 19;
constexpr uint8_t k6290BlockReplyCommand = 0;
constexpr uint32_t k6290ReplyMs = 2000;

// The module's network: address, mask and gateway.
constexpr uint8_t k6290Network[] = {192, 168, 1, 200, 255, 255, 255, 0, 192, 168, 1, 1, 0, 0};

// The configuration the module is given when it is opened, in this order:
// command and data of each frame.
struct ConfigFrame {
  uint8_t command;
  std::vector<uint8_t> data;
};
const std::vector<ConfigFrame>& configFrames() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<ConfigFrame> frames = {
      {0x29, {0x01}},
      {0x2C, std::vector<uint8_t>(std::begin(k6290Network), std::end(k6290Network))},
      {0x27, {0x00, 0x01}},
      {0x2A, {}},
      {0x29, {0x01}},
      {0x15, {0x01}},
  };
  return frames;
}

}  // namespace

int MODULE_K6290_Open(tpMODULE_K6290* module) {
  if (module == nullptr) return 1;
  const int result = MODULE_OpenLink(module->link, K6290_BAUD, "k6290->tmrOut");
  if (result != 0) return result;
  // The results of these sends are not looked at and no replies are read, so the return value
  // speaks for the link alone. The frame without data passes size 0, and Send adds nothing for it.
  for (const ConfigFrame& frame : configFrames())
    MODULE_K6290_Send(module, k6290Broadcast, static_cast<uint8_t>(frame.data.size()),
                      frame.command, frame.data.data());
  return result;
}

int MODULE_K6290_Send(tpMODULE_K6290* module, uint8_t address, uint8_t dataLength,
                      uint8_t command, const uint8_t* data) {
  if (module == nullptr) return 1;
  // 14 data bytes give a length byte of 16. `dataLength` may be at most 253, or the sum no longer
  // fits the byte.
  std::vector<uint8_t> frame = {k6290RequestStart, address,
                                static_cast<uint8_t>(dataLength + k6290LengthOverhead), command};
  if (data != nullptr) frame.insert(frame.end(), data, data + dataLength);
  return MODULE_SendFrame(module->link.port, std::move(frame));
}

int MODULE_K6290_Receive(tpMODULE_K6290* module, uint32_t timeoutMs) {
  if (module == nullptr) return 1;
  tpMODULE_LINK& link = module->link;
  link.ready = false;
  link.inFrame = false;
  auto onByte = [module, &link](uint8_t byte) {
    if (!MODULE_TakeByte(link, byte, k6290ReplyStart) || link.length < k6290HeaderBytes)
      return false;
    // A length below 2 cannot cover the command and the checksum, so that frame is dropped.
    // Returning false here is right for a valid one too, as even the shortest needs a fourth byte.
    // A length of 19 is complete at 3 + 19 - 2 + 1 = 21 bytes.
    if (link.length == k6290HeaderBytes) {
      module->address = link.buffer[0];
      module->frameLength = link.buffer[1];
      module->command = link.buffer[2];
      if (module->frameLength < k6290LengthOverhead) link.inFrame = false;  // no frame of ours
      return false;
    }
    // Complete after the header, the data and the checksum.
    if (link.length < k6290HeaderBytes + module->frameLength - k6290LengthOverhead + 1)
      return false;
    return MODULE_EndFrame(link);
  };
  // The flag goes in by address, so a change made during the wait can be noticed.
  return MODULE_ReceiveReply(link.port, link.tmrOut, timeoutMs, onByte, &module->abort);
}

int MODULE_K6290_WriteTable(tpMODULE_K6290* module, const uint16_t* values) {
  if (module == nullptr || values == nullptr) return 1;
  for (int i = 0; i < K6290_TABLE_VALUES; ++i) {
    // The index is one byte, and the value follows low byte first: 0x1234 goes out as 0x34, 0x12.
    const uint8_t data[] = {0, 0, 0, 0, 1, static_cast<uint8_t>(i),
                            static_cast<uint8_t>(values[i] & 0xFF),
                            static_cast<uint8_t>(values[i] >> 8)};
    // Each value waits for its reply before the next is sent. A failure ends the call at once, and
    // the values already sent are not taken back.
    if (MODULE_K6290_Send(module, k6290Broadcast, sizeof data, k6290TableCommand, data) != 0 ||
        MODULE_K6290_Receive(module, k6290ReplyMs) != 0)
      return 1;
  }
  return 0;
}

int MODULE_K6290_ReadBlock(tpMODULE_K6290* module, uint8_t* buffer, int size) {
  if (module == nullptr || buffer == nullptr || size != K6290_BLOCK_BYTES) return 1;
  std::memset(buffer, 0, K6290_BLOCK_BYTES);
  const uint8_t request[] = {0, 0, 0, 0, 1, 0, 8};
  if (MODULE_K6290_Send(module, k6290Broadcast, sizeof request, k6290BlockCommand, request) != 0 ||
      MODULE_K6290_Receive(module, k6290ReplyMs) != 0 || module->frameLength != k6290BlockReplyLength ||
      module->command != k6290BlockReplyCommand)
    return 1;
  // The data are length - 2 bytes; the block is the last 16 of them.
  const int dataBytes = module->frameLength - k6290LengthOverhead;
  // A length of 19 means 17 data bytes, so the copy starts at 3 + 17 - 16 = 4 and passes over the
  // first data byte.
  std::memcpy(buffer, module->link.buffer + k6290HeaderBytes + dataBytes - K6290_BLOCK_BYTES,
              K6290_BLOCK_BYTES);
  return 0;
}

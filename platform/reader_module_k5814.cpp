/*
 * Talks to the module in request and reply frames over the shared serial link, and builds on them
 * to read, write and verify one 16-byte block. Each exchange is a Send followed by a Receive,
 * which leaves the header in the module struct and the raw bytes in the link's buffer. Callers
 * must use both before the next Receive replaces them. The task opens the port, writes the block
 * and then polls it until the module stops answering.
 */
#include "platform/reader_module_k5814.h"

#include <cstring>
#include <vector>

#include "platform/reader_module_link.h"
#include "platform/serial_glue.h"
#include "zavt/log.h"

namespace {

constexpr uint8_t k5814RequestStart = 0x7C;
constexpr uint8_t k5814ReplyStart = 0xCC;
constexpr int k5814HeaderBytes = 5;  // address (2), command, status, length
constexpr uint16_t k5814AllModules = 0xFFFF;
constexpr uint8_t k5814BlockCommand = 18;
constexpr uint8_t k5814BlockRead = 50;
constexpr uint8_t k5814BlockWrite = 49;
constexpr uint32_t k5814BlockReplyMs = 5000;
// The block's place in the module: sector 1, offset 0, 8 words.
const uint8_t k5814BlockPlace[] = {1, 0, 8};

}  // namespace

// What the platform keeps in the module: its own mark, told apart from an
// unprovisioned module's zeros.
const uint8_t K5814_PROVISION_BLOCK[K5814_BLOCK_BYTES] = {'V', 'A', 'N', 'T', 'O', 'R', '-', 'K',
                                                         '5', '8', '1', '4', 0, 0, 0, 1};

int MODULE_K5814_Open(tpMODULE_K5814* module) {
  return module == nullptr ? 1 : MODULE_OpenLink(module->link, K5814_BAUD, "k5814->tmrOut");
}

int MODULE_K5814_Send(tpMODULE_K5814* module, uint16_t address, uint8_t command,
                      uint8_t command2, uint8_t dataLength, const uint8_t* data) {
  if (module == nullptr) return 1;
  // Address 0x1234 goes out as 0x12, 0x34. The checksum is not part of what is built here. `data`
  // must hold `dataLength` bytes.
  std::vector<uint8_t> frame = {k5814RequestStart, static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address & 0xFF), command, command2,
                                dataLength};
  if (data != nullptr) frame.insert(frame.end(), data, data + dataLength);
  return MODULE_SendFrame(module->link.port, std::move(frame));
}

int MODULE_K5814_Receive(tpMODULE_K5814* module, uint32_t timeoutMs) {
  if (module == nullptr) return 1;
  tpMODULE_LINK& link = module->link;
  // Cleared so that a reply broken off earlier is not continued by this one's bytes.
  link.ready = false;
  link.inFrame = false;
  return MODULE_ReceiveReply(link.port, link.tmrOut, timeoutMs, [module, &link](uint8_t byte) {
    if (!MODULE_TakeByte(link, byte, k5814ReplyStart)) return false;
    // The start byte is not stored, so buffer[0] is the address. Until five bytes are in,
    // dataLength still belongs to the previous reply, which is why the test below asks for the
    // header first. With 16 data bytes the frame is complete at 5 + 16 + 1 = 22.
    if (link.length == k5814HeaderBytes) {
      module->address = static_cast<uint16_t>(link.buffer[0] << 8 | link.buffer[1]);
      module->command = link.buffer[2];
      module->status = link.buffer[3];
      module->dataLength = link.buffer[4];
    }
    // Complete after the header, the data and the checksum.
    if (link.length < k5814HeaderBytes || link.length < k5814HeaderBytes + module->dataLength + 1)
      return false;
    return MODULE_EndFrame(link);
  });
}

int MODULE_K5814_ReadBlock(tpMODULE_K5814* module, uint8_t* buffer, int size) {
  if (module == nullptr || buffer == nullptr || size != K5814_BLOCK_BYTES) return 1;
  // A failed exchange thus leaves zeros, while wrong arguments return earlier and leave the buffer
  // as it was.
  std::memset(buffer, 0, K5814_BLOCK_BYTES);
  if (MODULE_K5814_Send(module, k5814AllModules, k5814BlockCommand, k5814BlockRead, sizeof k5814BlockPlace,
                        k5814BlockPlace) != 0)
    return 1;
  if (MODULE_K5814_Receive(module, k5814BlockReplyMs) != 0 || module->command != k5814BlockCommand ||
      module->dataLength < K5814_BLOCK_BYTES)
    return 1;
  std::memcpy(buffer, module->link.buffer + k5814HeaderBytes, K5814_BLOCK_BYTES);
  return 0;
}

int MODULE_K5814_WriteBlock(tpMODULE_K5814* module, const uint8_t* block) {
  if (module == nullptr || block == nullptr) return 1;
  // The place comes first, then the block: 3 + 16 = 19 data bytes.
  uint8_t data[sizeof k5814BlockPlace + K5814_BLOCK_BYTES];
  std::memcpy(data, k5814BlockPlace, sizeof k5814BlockPlace);
  std::memcpy(data + sizeof k5814BlockPlace, block, K5814_BLOCK_BYTES);
  if (MODULE_K5814_Send(module, k5814AllModules, k5814BlockCommand, k5814BlockWrite, sizeof data, data) != 0)
    return 1;
  return MODULE_K5814_Receive(module, k5814BlockReplyMs) == 0 && module->command == k5814BlockCommand
             ? 0
             : 1;
}

int MODULE_K5814_WriteVerified(tpMODULE_K5814* module, const uint8_t* block) {
  // A failed write, a failed read and a mismatch each cost one attempt, and the next begins with
  // the write again. With two waits of up to 5000 ms each, ten attempts can hold the caller for
  // about 100 seconds.
  for (int attempt = 1; attempt <= K5814_MAX_TRIES; ++attempt) {
    uint8_t readBack[K5814_BLOCK_BYTES];
    if (MODULE_K5814_WriteBlock(module, block) == 0 &&
        MODULE_K5814_ReadBlock(module, readBack, sizeof readBack) == 0 &&
        std::memcmp(readBack, block, K5814_BLOCK_BYTES) == 0)
      return 0;
  }
  LOGW("modulo k5814: o bloco nao foi gravado apos %d tentativas", K5814_MAX_TRIES);
  return 1;
}

int MODULE_K5814_Provision(tpMODULE_K5814* module) {
  return MODULE_K5814_WriteVerified(module, K5814_PROVISION_BLOCK);
}

void* MODULE_K5814_Task(void*) {
  // This platform's device-name query gives none: UART0 keeps its own.
  static tpMODULE_K5814 module;
  module.link.port = &HAL_SerialPorts[0];
  if (MODULE_K5814_Open(&module) != 0) return nullptr;
  if (MODULE_K5814_Provision(&module) == 0) {
    uint8_t block[K5814_BLOCK_BYTES];
    // A good read sets the count back to 0, so nine failures and one success start afresh. There
    // is no pause between reads; the exchange itself sets the pace.
    for (int unanswered = 0; unanswered < K5814_MAX_TRIES;)
      unanswered = MODULE_K5814_ReadBlock(&module, block, sizeof block) == 0 ? 0 : unanswered + 1;
    LOGW("modulo k5814: %d leituras seguidas sem resposta; encerrado", K5814_MAX_TRIES);
  }
  // Reached after failed provisioning as well as after the polling; only a failed open returns
  // before it.
  HAL_SerialClose(module.link.port);
  return nullptr;
}

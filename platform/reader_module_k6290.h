#pragma once
// The k6290 reader module on a serial port at 115200 baud.
//
// Requests: 0x0A, the address, a length byte (the data length plus 2), the
// command, the data and a checksum byte (byte sum of the whole frame 0
// modulo 256). Replies: 0x0B, the address, the length, the command, the
// data (length - 2 bytes) and the checksum.
#include <atomic>
#include <cstdint>

#include "platform/reader_module_link.h"

constexpr int K6290_BAUD = 115200;
constexpr int K6290_BLOCK_BYTES = 16;
constexpr int K6290_TABLE_VALUES = 8;

struct tpMODULE_K6290 {
  tpMODULE_LINK link;  // the port, "k6290->tmrOut" and the reply
  std::atomic<bool> abort{false};  // stops a Receive in progress
  // The reply's header.
  uint8_t address = 0;
  uint8_t frameLength = 0;
  uint8_t command = 0;
};

// Sets the port to 115200 baud, opens it (HAL_SerialOpen) and, when open,
// sends the module its six configuration frames. The open's result.
int MODULE_K6290_Open(tpMODULE_K6290* module);
// Sends one request frame. 0, or 1 when it could not be sent whole.
int MODULE_K6290_Send(tpMODULE_K6290* module, uint8_t address, uint8_t dataLength,
                      uint8_t command, const uint8_t* data);
// Reads until a reply with a sound checksum came (0), `timeoutMs` passed or
// the abort flag was set (1).
int MODULE_K6290_Receive(tpMODULE_K6290* module, uint32_t timeoutMs);
// Writes the eight values of the module's table; 1 at the first value not
// answered, else 0.
int MODULE_K6290_WriteTable(tpMODULE_K6290* module, const uint16_t* values);
// Reads the module's 16-byte block (`size` must be 16): the last 16 bytes of
// a reply of length 19 and command 0. 0, or 1.
int MODULE_K6290_ReadBlock(tpMODULE_K6290* module, uint8_t* buffer, int size);

#pragma once
// The k5814 reader module on a serial port at 9600 baud.
//
// Frames, both ways: a start byte (requests 0x7C, replies 0xCC), a 16-bit
// address (high byte first), a command byte, a second command byte (in a
// reply: its status), a length byte, that many data bytes, and a checksum
// byte that makes the byte sum of the whole frame 0 modulo 256.
#include <cstdint>

#include "platform/reader_module_link.h"

constexpr int K5814_BAUD = 9600;
constexpr int K5814_BLOCK_BYTES = 16;
// How often a block write is checked and written again, and how many reads
// in a row may go unanswered, before the module is given up.
constexpr int K5814_MAX_TRIES = 10;

struct tpMODULE_K5814 {
  tpMODULE_LINK link;  // the port, "k5814->tmrOut" and the reply
  // The reply's header.
  uint16_t address = 0;
  uint8_t command = 0;
  uint8_t status = 0;
  uint8_t dataLength = 0;
};

// The block the platform keeps in the module.
extern const uint8_t K5814_PROVISION_BLOCK[K5814_BLOCK_BYTES];

// Sets the port to 9600 baud and opens it (HAL_SerialOpen); its result.
int MODULE_K5814_Open(tpMODULE_K5814* module);
// Sends one request frame. 0, or 1 when it could not be sent whole.
int MODULE_K5814_Send(tpMODULE_K5814* module, uint16_t address, uint8_t command,
                      uint8_t command2, uint8_t dataLength, const uint8_t* data);
// Reads until a reply with a sound checksum came (0) or `timeoutMs` passed (1).
int MODULE_K5814_Receive(tpMODULE_K5814* module, uint32_t timeoutMs);
// Reads the module's 16-byte block into `buffer` (`size` must be 16). 0, or 1.
int MODULE_K5814_ReadBlock(tpMODULE_K5814* module, uint8_t* buffer, int size);
// Writes a 16-byte block. 0 when the module answered, else 1.
int MODULE_K5814_WriteBlock(tpMODULE_K5814* module, const uint8_t* block);
// Writes the block and reads it back until they agree: 0, or 1 after
// K5814_MAX_TRIES tries.
int MODULE_K5814_WriteVerified(tpMODULE_K5814* module, const uint8_t* block);
// Writes K5814_PROVISION_BLOCK with verification.
int MODULE_K5814_Provision(tpMODULE_K5814* module);
// The module's task (HAL_TaskRoutine) on UART0: opens the module, provisions
// it, then reads its block over and over; it ends, closing the port, when
// provisioning fails or K5814_MAX_TRIES reads in a row go unanswered.
void* MODULE_K5814_Task(void* unused);

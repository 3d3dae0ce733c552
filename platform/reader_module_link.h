#pragma once
// What the two reader modules' protocols share: the checksum of their
// frames, sending a frame, and reading a reply byte by byte under a
// time-out timer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hw_serial.h"

constexpr int MODULE_FRAME_BYTES = 256;  // most bytes of a reply kept

// A module's port and the reply being assembled from it.
struct tpMODULE_LINK {
  tpSERIAL* port = nullptr;
  uint32_t* tmrOut = nullptr;  // the reply time-out timer, type 4
  bool ready = false;
  bool inFrame = false;
  uint8_t buffer[MODULE_FRAME_BYTES] = {};  // the reply after its start byte
  int length = 0;
  uint8_t checksum = 0;  // of the whole reply, start byte included
};

// Registers the link's timer under `timerName` (once) and opens its port at
// `baud` (HAL_SerialOpen); the open's result.
int MODULE_OpenLink(tpMODULE_LINK& link, int32_t baud, const char* timerName);
// One byte of a reply: outside a frame, `startByte` opens one; inside, the
// byte is stored and summed. True when it was stored; a frame longer than
// the buffer is dropped.
bool MODULE_TakeByte(tpMODULE_LINK& link, uint8_t byte, uint8_t startByte);
// Ends the frame after its checksum byte: ready when the sum is 0.
bool MODULE_EndFrame(tpMODULE_LINK& link);

// The byte that makes the byte sum of `frame` and it 0 modulo 256.
uint8_t MODULE_Checksum(const std::vector<uint8_t>& frame);
// Appends the checksum to `frame` and sends it on the port. 0, or 1 when it was not sent whole.
int MODULE_SendFrame(tpSERIAL* port, std::vector<uint8_t> frame);
// Loads `timer` with `timeoutMs` and hands each byte read from the port
// (HW_SERIAL_GetChar) to `onByte`, with 1-ms pauses while none
// comes, until `onByte` says the reply is complete (0), or the timer runs
// out or `abort` is set (1).
int MODULE_ReceiveReply(tpSERIAL* port, uint32_t* timer, uint32_t timeoutMs,
                        const std::function<bool(uint8_t)>& onByte,
                        const std::atomic<bool>* abort = nullptr);

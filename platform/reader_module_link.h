#pragma once
// What the two reader modules' protocols share: the checksum of their
// frames, sending a frame, and reading a reply byte by byte under a
// time-out timer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hw_serial.h"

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

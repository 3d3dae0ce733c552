/*
 * Copies file contents between the caller's memory and the hub, one request and reply per chunk,
 * and removes a file with a single request. Reading and writing hold the handle's command lock
 * over their whole loop, so no other command that takes this lock gets between two chunks or
 * between a reply and its reading. Each loop stops at the first failed exchange, refused chunk or
 * malformed reply, releases the lock and leaves the count reached so far in the caller's output.
 */
#include "hub-sdk/kordex_master_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hub-sdk/kordex_hub_text.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_single_exchange.h"
#include "zavt/time_seam.h"

namespace {

// The name's length and its zero travel in one byte.
constexpr size_t kMaxNameBytes = 253;
// Pauses between chunks, which give the hub's file system room (ms).
constexpr int kReadChunkPauseMs = 2;
constexpr int kWriteChunkPauseMs = 1;

// The exact Latin-1 name, at most kMaxNameBytes; false when it cannot be sent.
bool hubName(const char* name, std::string& latin1) {
  return name != nullptr && KORDEX_ToHubText(name, latin1) && latin1.size() <= kMaxNameBytes;
}

// One chunk's exchange, sent once: 0 when the hub answered, else the
// command's result (1, 7, 20 or 21), with the error text of a link that was
// not usable.
KORDEX_SDK_RESULT exchangeChunk(cKORDEX_CMD* handle, const KORDEX_BUILD& build,
                                unsigned replyTimeoutSec, char* errorText) {
  KORDEX_EXCHANGE_OPTIONS options;
  // A busy hub is not asked again: its status comes back in the reply and ends the caller's loop
  // like any other refusal.
  options.retryBusy = false;
  options.replyTimeoutSec = static_cast<uint16_t>(replyTimeoutSec);
  const KORDEX_SDK_RESULT exchanged = KORDEX_SDK_Exchange(handle, build, options);
  // Only this failure gets an error text; the others are told apart by the result alone.
  if (exchanged == KORDEX_SDK_RESULT_NOT_CONNECTED)
    KORDEX_SetErrorText(errorText, KORDEX_TEXT_NOT_CONNECTED);
  return exchanged;
}

}  // namespace

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_ReadFile(cKORDEX_CMD* handle, int id, const char* name,
                                             void* out, int outSize, int offset, int* read,
                                             char* errorText) {
  KORDEX_SetOut(read, 0);
  std::string latin1;
  if (out == nullptr || read == nullptr || name == nullptr || outSize < 0)
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  if (!hubName(name, latin1)) return KORDEX_SDK_RESULT_INVALID;
  // KORDEX_Take also fails for a null handle or one without a controller, so these come back as
  // BUSY too.
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  auto* bytes = static_cast<uint8_t*>(out);
  std::memset(bytes, 0, static_cast<size_t>(outSize));
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_OK;
  size_t remaining = static_cast<size_t>(outSize);
  size_t stored = 0;
  uint32_t position = static_cast<uint32_t>(offset);
  while (remaining > 0) {
    // With outSize 2500 and full replies, the requests ask for 1024, 1024 and 452 bytes at offset,
    // offset + 1024 and offset + 2048.
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<size_t>(remaining, KORDEX_SDK_FILE_CHUNK));
    result = exchangeChunk(
        handle,
        [&](KORDEX_PACKET& p) {
          p.header('F', '1').u32(static_cast<uint32_t>(id)).u32(chunk).u32(position);
          p.text(latin1.c_str());
          return true;
        },
        0, errorText);
    if (result != KORDEX_SDK_RESULT_OK) break;
    KORDEX_REPLY reply(handle);
    if (reply.status() != 0) {
      result = reply.status();
      break;
    }
    uint32_t sent = 0;
    // The count the hub claims must be there, behind it, in full.
    if (!reply.u32(4, &sent) || !reply.has(8, sent)) {
      result = KORDEX_SDK_RESULT_INVALID;
      break;
    }
    // An empty chunk ends the read with success; a `read` below outSize is how the caller sees
    // that less was there.
    if (sent == 0) break;
    // More than was asked for is cut to the room left.
    const size_t take = std::min<size_t>(sent, remaining);
    std::memcpy(bytes + stored, reply.data() + 8, take);
    stored += take;
    remaining -= take;
    // Moves on by what was stored, not by what was asked: 1000 bytes for a request of 1024 make
    // the next request start 1000 further on.
    position += static_cast<uint32_t>(take);
    KORDEX_SetOut(read, static_cast<int>(stored));
    vantor::timeseam::sleepMs(kReadChunkPauseMs);
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_SaveFile(cKORDEX_CMD* handle, int id, const char* name,
                                             const void* data, int size, int offset,
                                             int* written, char* errorText) {
  KORDEX_SetOut(written, 0);
  std::string latin1;
  // Null data is accepted with size 0; the loop then does not run and no request is sent.
  if (size < 0 || (data == nullptr && size > 0) || !hubName(name, latin1))
    return KORDEX_SDK_RESULT_INVALID;
  if (KORDEX_Take(handle) != 0) return KORDEX_SDK_RESULT_BUSY;
  KORDEX_SDK_RESULT result = KORDEX_SDK_RESULT_OK;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t remaining = static_cast<size_t>(size);
  uint32_t position = static_cast<uint32_t>(offset);
  int total = 0;
  while (remaining > 0) {
    const size_t chunk = std::min<size_t>(remaining, KORDEX_SDK_FILE_CHUNK);
    result = exchangeChunk(
        handle,
        [&](KORDEX_PACKET& p) {
          p.header('F', '2').u32(static_cast<uint32_t>(id)).u32(static_cast<uint32_t>(chunk));
          // The length byte counts the zero as well: a 253-byte name gives 254, which still fits.
          p.u32(position).u8(static_cast<uint8_t>(latin1.size() + 1)).text(latin1.c_str());
          p.u8(0).bytes(bytes, chunk);
          return true;
        },
        KORDEX_SDK_FILE_WRITE_TIMEOUT_SEC, errorText);
    if (result != KORDEX_SDK_RESULT_OK) break;
    // These move by what was sent, before the reply is looked at; each failure below leaves the
    // loop, so they are not used again after one.
    bytes += chunk;
    remaining -= chunk;
    position += static_cast<uint32_t>(chunk);
    KORDEX_REPLY reply(handle);
    if (reply.status() != 0) {
      result = reply.status();
      break;
    }
    uint32_t taken = 0;
    if (!reply.u32(4, &taken)) {
      result = KORDEX_SDK_RESULT_INVALID;
      break;
    }
    // Adds the hub's own count, which may differ from the bytes sent, so a caller who needs to
    // know compares `written` with size.
    total += static_cast<int>(taken);
    KORDEX_SetOut(written, total);
    vantor::timeseam::sleepMs(kWriteChunkPauseMs);
  }
  KORDEX_Release(handle);
  return result;
}

KORDEX_SDK_RESULT KORDEX_SDK_MASTER_RemoveFile(cKORDEX_CMD* handle, int id, const char* name,
                                               char* errorText) {
  std::string latin1;
  if (!hubName(name, latin1)) return KORDEX_SDK_RESULT_INVALID;
  return KORDEX_SDK_SingleExchange(
      handle,
      [&](KORDEX_PACKET& p) {
        // The name's zero is not counted in the packet's length.
        p.header('F', '4').u32(static_cast<uint32_t>(id));
        p.u8(static_cast<uint8_t>(latin1.size() + 1)).text(latin1.c_str(), false);
        return true;
      },
      KORDEX_ReplyStatus, errorText);
}

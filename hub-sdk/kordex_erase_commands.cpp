/*
 * Builds the hub's erase and counter reset packets and sends them while holding the link's lock.
 * Each erase function fills an ErasePacket, and erase() takes the lock, has build() write the
 * packet during the exchange, releases the lock and reduces the outcome to a few result codes. The
 * functions that would set a counter return at once without using the handle.
 */
#include "hub-sdk/kordex_erase_commands.h"

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_sinc_debug.h"

namespace {

// Names the function in the log lines, which are written only for the erase-all command.
constexpr const char* kEraseAllSignature = "int KORDEX_SDK_VANTOR_EraseAll(cKORDEX_CMD*)";

// The arguments of one erase packet.
struct ErasePacket {
  // Picks what is erased; the other members only decide what follows the header.
  uint8_t selector = 0;
  int argumentCount = 0;  // 0, 1 or 2 ids
  int32_t first = 0;
  int32_t second = 0;
  bool vacancyTail = false;  // eight bytes 0xFF behind the id
};

// Pass-back and vacancy packets both carry twelve bytes behind the header: 4 + 4 + 4 for
// pass-back, 4 + 8 for vacancy. A packet with no ids is the header alone.
bool build(KORDEX_PACKET& p, const ErasePacket& e) {
  p.header('E', '1', 0, e.selector);
  if (e.argumentCount >= 1) p.u32(static_cast<uint32_t>(e.first));
  if (e.argumentCount == 2) {
    // Pass-back: the second id, then four bytes nobody reads.
    p.u32(static_cast<uint32_t>(e.second)).zeros(4);
  } else if (e.vacancyTail) {
    for (int i = 0; i < 8; ++i) p.u8(0xFF);
  }
  return true;
}

// Only erase-all passes true for eraseAll, which adds the longer reply time-out and the log lines.
KORDEX_SDK_RESULT erase(cKORDEX_CMD* handle, const ErasePacket& e, bool eraseAll = false) {
  // A refused lock returns before anything is sent and without a release, since the lock was not
  // obtained. This is the only path that gives BUSY.
  if (KORDEX_Take(handle) != 0) {
    if (eraseAll) KORDEX_LOG_ERROR(kEraseAllSignature, "BUSY");
    return KORDEX_SDK_RESULT_BUSY;
  }
  KORDEX_EXCHANGE_OPTIONS options;
  if (eraseAll) options.replyTimeoutSec = KORDEX_ERASE_ALL_TIMEOUT_SEC;
  KORDEX_SDK_RESULT result = KORDEX_SDK_Exchange(
      handle, [&](KORDEX_PACKET& p) { return build(p, e); }, options);
  // Released before the result is examined, so all the returns below leave the lock free.
  KORDEX_Release(handle);
  if (result == KORDEX_SDK_RESULT_OK) return KORDEX_SDK_RESULT_OK;
  if (result == KORDEX_SDK_RESULT_NOT_CONNECTED) {
    if (eraseAll) KORDEX_LOG_NOT_TAKEN(kEraseAllSignature, "WAIT CONNECTION ERROR");
    return KORDEX_SDK_RESULT_NOT_CONNECTED;
  }
  if (eraseAll) KORDEX_LOG_NOT_TAKEN(kEraseAllSignature, "RESULT_NO_ANSWER");
  // Whatever is neither success nor a lost link ends here, including a hub that stayed busy
  // through the retries.
  return KORDEX_SDK_RESULT_NO_ANSWER;
}

// Starting point for the packets with an id; pass-back and vacancy add their extra parts to it.
ErasePacket oneId(uint8_t selector, int32_t id) {
  ErasePacket e;
  e.selector = selector;
  e.argumentCount = 1;
  e.first = id;
  return e;
}

}  // namespace

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseAll(cKORDEX_CMD* handle) {
  ErasePacket e;
  e.selector = KORDEX_ERASE_ALL;
  // The argument count stays 0, so no id is sent.
  return erase(handle, e, true);
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_ClearSincDb(cKORDEX_CMD* handle) {
  ErasePacket e;
  e.selector = KORDEX_ERASE_SINC_DB;
  return erase(handle, e);
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseMediaCounter(cKORDEX_CMD* handle, int32_t mediaId) {
  return erase(handle, oneId(KORDEX_ERASE_MEDIA_COUNTER, mediaId));
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseUserCounter(cKORDEX_CMD* handle, int32_t userId) {
  return erase(handle, oneId(KORDEX_ERASE_USER_COUNTER, userId));
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseGroupCounter(cKORDEX_CMD* handle, int32_t groupId) {
  return erase(handle, oneId(KORDEX_ERASE_GROUP_COUNTER, groupId));
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseSlaveCounter(cKORDEX_CMD* handle, int32_t slaveId) {
  return erase(handle, oneId(KORDEX_ERASE_SLAVE_COUNTER, slaveId));
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_ErasePassBack(cKORDEX_CMD* handle, int32_t firstId,
                                                  int32_t secondId) {
  ErasePacket e = oneId(KORDEX_ERASE_PASS_BACK, firstId);
  // Raised from 1 to 2 so that build() also writes the second id; setting second alone would not
  // send it.
  e.argumentCount = 2;
  e.second = secondId;
  return erase(handle, e);
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseVacancyCounter(cKORDEX_CMD* handle, int32_t id) {
  ErasePacket e = oneId(KORDEX_ERASE_VACANCY_COUNTER, id);
  // Works only while the argument count is not 2, because build() tests for the second id first.
  e.vacancyTail = true;
  return erase(handle, e);
}

// Returns the same code as an unusable link, so the result alone does not tell a caller that
// setting is unsupported.
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetMediaCounter(cKORDEX_CMD*, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetUserCounter(cKORDEX_CMD*, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetGroupCounter(cKORDEX_CMD*, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetSlaveCounter(cKORDEX_CMD*, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetVacancyCounter(cKORDEX_CMD*, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetPassBack(cKORDEX_CMD*, int32_t, int32_t, uint8_t) {
  return KORDEX_SDK_RESULT_NOT_CONNECTED;
}

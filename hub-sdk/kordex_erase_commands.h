#pragma once
// Erase and counter commands ('E','1' with a selector): wipe access data on a
// hub and reset its counters.
//
// Each returns 0 when the hub answered (its status byte is not read: any
// reply counts as done), 1 when the link was not usable, 21 when no answer
// came or the hub was still busy after the retries. An id of -1 means all.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

// Selectors (packet byte 3).
enum : uint8_t {
  KORDEX_ERASE_ALL = 0,
  KORDEX_ERASE_SINC_DB = 1,
  KORDEX_ERASE_MEDIA_COUNTER = 2,
  KORDEX_ERASE_USER_COUNTER = 3,
  KORDEX_ERASE_GROUP_COUNTER = 4,
  KORDEX_ERASE_SLAVE_COUNTER = 5,
  KORDEX_ERASE_PASS_BACK = 6,
  KORDEX_ERASE_VACANCY_COUNTER = 7,
};

// Reply time-out of the erase-all exchange: wiping a full hub takes long.
inline constexpr uint16_t KORDEX_ERASE_ALL_TIMEOUT_SEC = 30;

// Everything on the hub; waits up to 30 s for the reply.
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseAll(cKORDEX_CMD* handle);
// The hub's synchronisation database (its users and media).
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_ClearSincDb(cKORDEX_CMD* handle);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseMediaCounter(cKORDEX_CMD* handle, int32_t mediaId);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseUserCounter(cKORDEX_CMD* handle, int32_t userId);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseGroupCounter(cKORDEX_CMD* handle, int32_t groupId);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseSlaveCounter(cKORDEX_CMD* handle, int32_t slaveId);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_ErasePassBack(cKORDEX_CMD* handle, int32_t firstId,
                                                  int32_t secondId);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_EraseVacancyCounter(cKORDEX_CMD* handle, int32_t id);

// Setting a counter is not supported by the hubs: 1, without touching the
// hub or the lock.
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetMediaCounter(cKORDEX_CMD* handle, int32_t id, uint8_t value);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetUserCounter(cKORDEX_CMD* handle, int32_t id, uint8_t value);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetGroupCounter(cKORDEX_CMD* handle, int32_t id, uint8_t value);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetSlaveCounter(cKORDEX_CMD* handle, int32_t id, uint8_t value);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetVacancyCounter(cKORDEX_CMD* handle, int32_t id,
                                                      uint8_t value);
KORDEX_SDK_RESULT KORDEX_SDK_VANTOR_SetPassBack(cKORDEX_CMD* handle, int32_t firstId,
                                                int32_t secondId, uint8_t value);

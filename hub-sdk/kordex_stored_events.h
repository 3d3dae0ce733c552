#pragma once
// The event log a hub keeps of its own ('E','2' to '6'): how far it reaches,
// one stored event (its raw CSV line or parsed into a record), marking one to
// be read again later, and deleting events. Each is one exchange, not
// repeated while the hub is busy.
//
// Results: 0 done; 1 the link was not usable; 20 the lock was refused or the
// hub answered busy; 21 no answer; 7 an argument or reply that does not fit.
// With 1 or 20 the caller's outputs are left as they were.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"
#include "hub-sdk/kordex_user_commands.h"

// Read modes.
enum : int {
  KORDEX_SDK_EVT_MODE_RAW = 16,       // the event line as it is
  KORDEX_SDK_EVT_MODE_ACCESS = -1,    // tpKORDEX_SDK_EVT_ACCESS
  KORDEX_SDK_EVT_MODE_EQUIPMENT = -2, // tpKORDEX_SDK_EVT_EQUIPMENT
  KORDEX_SDK_EVT_MODE_SYSTEM = -5,    // tpKORDEX_SDK_EVT_EQUIPMENT (system events)
};

// Rooms of the records' texts (terminating zero included); each text is
// copied cut to its room. KORDEX_SDK_EVT_*Alloc gives buffers of these sizes.
inline constexpr size_t KORDEX_SDK_EVT_FIRST_TEXT_SIZE = 256;
inline constexpr size_t KORDEX_SDK_EVT_TEXT_A_SIZE = 49;
inline constexpr size_t KORDEX_SDK_EVT_TEXT_B_SIZE = 49;
inline constexpr size_t KORDEX_SDK_EVT_TEXT_C_SIZE = 41;
inline constexpr size_t KORDEX_SDK_EVT_TEXT_D_SIZE = 41;
inline constexpr size_t KORDEX_SDK_EVT_TEXT_E_SIZE = 256;

// The common fields: the event type, the event value (the low half of the
// hub's 32-bit value), the hub's first text, and when it happened (all 1
// when the line's date does not read).
struct tpKORDEX_SDK_EVT_COMMON {
  uint8_t type = 0;
  uint16_t value = 0;
  char* first_text = nullptr;
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

// An equipment event (operator and supervisor logins and logouts, cover
// open and close) or a system event.
struct tpKORDEX_SDK_EVT_EQUIPMENT {
  tpKORDEX_SDK_EVT_COMMON common;
  uint8_t number = 0;
  char* text_a = nullptr;
  char* text_b = nullptr;
  char* text_c = nullptr;
  char* text_d = nullptr;
  tpKORDEX_SDK_VANTOR_USER operator_user;
  tpKORDEX_SDK_VANTOR_USER supervisor_user;
};

// An access event. Its common type is always 0.
struct tpKORDEX_SDK_EVT_ACCESS {
  tpKORDEX_SDK_EVT_COMMON common;
  uint8_t bytes[2] = {};
  uint8_t number = 0;
  uint32_t number32 = 0;
  tpKORDEX_SDK_VANTOR_USER user;
  char* text_a = nullptr;  // at most 48 characters
  char* text_b = nullptr;  // 20
  char* text_c = nullptr;  // 40
  char* text_d = nullptr;  // 40, or 20 in the 15-field line
  char* text_e = nullptr;
};

// Give a record zero-filled buffers (its users' too), and free them. 0.
int KORDEX_SDK_EVT_AccessAlloc(tpKORDEX_SDK_EVT_ACCESS* record);
int KORDEX_SDK_EVT_AccessFree(tpKORDEX_SDK_EVT_ACCESS* record);
int KORDEX_SDK_EVT_EquipmentAlloc(tpKORDEX_SDK_EVT_EQUIPMENT* record);
int KORDEX_SDK_EVT_EquipmentFree(tpKORDEX_SDK_EVT_EQUIPMENT* record);

// How far the log reaches ('E','2'): `first` and `second` get the hub's two
// values (the server takes the second as the id of the next stored event, 0
// when there is none). Without an answer they become -6 and 0 (21); 7 for a
// reply too short to hold them.
KORDEX_SDK_RESULT KORDEX_SDK_EVT_Has(cKORDEX_CMD* handle, int startIndex, int* first,
                                     unsigned* second, int selector);

// One stored event ('E','3'). Mode KORDEX_SDK_EVT_MODE_RAW copies the line
// (UTF-8, at most outSize - 1 bytes) into `out`; the other modes fill the
// record `out` points to (outSize at least its size) by the event's type: an
// access event in the access mode, a system event in the system mode, an
// equipment event in the equipment mode; any other type leaves it as it was.
// 0; 6 when the hub holds no such event; 7 when the mode does not fit the
// event, the line does not parse, or the reply claims more than it holds.
KORDEX_SDK_RESULT KORDEX_SDK_EVT_Read(cKORDEX_CMD* handle, int eventId, int mode, void* out,
                                      int outSize);

// 0 when the hub answered (its status is not read), 21, 1, 20.
KORDEX_SDK_RESULT KORDEX_SDK_EVT_Delete(cKORDEX_CMD* handle, int eventId);
KORDEX_SDK_RESULT KORDEX_SDK_EVT_DeleteAll(cKORDEX_CMD* handle);
KORDEX_SDK_RESULT KORDEX_SDK_EVT_Delete_ByType(cKORDEX_CMD* handle, int eventType);
// Marks the event to be read again after the others.
KORDEX_SDK_RESULT KORDEX_SDK_EVT_ReadAfter(cKORDEX_CMD* handle, int eventId);

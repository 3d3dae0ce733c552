#pragma once
// User commands ('U'): write a user to a hub, read it back, delete it, and
// reset its counters. A hub keeps its users under hub user ids 1 to 250000.
//
// The record's texts are UTF-8 in memory and travel to the hub in Latin-1,
// each character Latin-1 cannot hold as one '?' (the hub only shows them; the
// person's credentials must get there whatever the name holds); the length
// limits count Latin-1 characters.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

// Highest hub user (and media) id.
inline constexpr uint32_t KORDEX_SDK_HUB_ID_MAX = 250000;

// Separator in front of every field of the structured user text.
inline constexpr char KORDEX_SDK_USER_FIELD_SEPARATOR = '\x04';

// Length limits (Latin-1 characters).
constexpr int KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT() { return 255; }
constexpr int KORDEX_SDK_USER_NAME_MAX_LENGHT() { return 50; }
constexpr int KORDEX_SDK_USER_SURNAME_MAX_LENGHT() { return 50; }
// 20 for fields 1 to 4, 10 for fields 5 to 8, 0 for any other n.
constexpr int KORDEX_SDK_USER_FIELDx_MAX_LENGHT(int n) {
  return n >= 1 && n <= 4 ? 20 : (n >= 5 && n <= 8 ? 10 : 0);
}
constexpr int KORDEX_SDK_USER_DOCUMENT_MAX_LENGHT() { return 20; }
constexpr int KORDEX_SDK_USER_PHONE_MAX_LENGHT() { return 20; }

// The user request. Texts point to buffers owned by whoever filled the record
// (KORDEX_SDK_USER_DataAlloc gives buffers of the sizes below); a null text
// reads as empty.
struct tpKORDEX_SDK_VANTOR_USER {
  uint32_t id_controller = 0;  // hub user id; 0 asks the hub for one
  uint8_t byte1 = 0;           // packet byte 8
  uint8_t byte2 = 0;           // packet byte 9
  uint8_t byte3 = 0;           // packet byte 10, and the last value of the user text
  uint32_t value1 = 0;         // carried in the user text
  uint32_t value2 = 0;
  uint32_t sys_user_id = 0;    // the user's id in the database
  char* name = nullptr;
  char* surname = nullptr;
  char* field[8] = {};         // field 1 to field 8
  char* phone = nullptr;
  char* document = nullptr;
  char document_type = 0;      // one character of the user text
};

// Buffer sizes of the record's texts (terminating zero included).
inline constexpr size_t KORDEX_SDK_USER_NAME_SIZE = 256;
inline constexpr size_t KORDEX_SDK_USER_SURNAME_SIZE = 51;
inline constexpr size_t KORDEX_SDK_USER_FIELD_SIZE_1_4 = 21;
inline constexpr size_t KORDEX_SDK_USER_FIELD_SIZE_5_8 = 11;
inline constexpr size_t KORDEX_SDK_USER_PHONE_SIZE = 21;
inline constexpr size_t KORDEX_SDK_USER_DOCUMENT_SIZE = 21;

// Clears the record and gives it zero-filled buffers for its twelve texts. 0.
int KORDEX_SDK_USER_DataAlloc(tpKORDEX_SDK_VANTOR_USER* user);
// Frees the twelve buffers (the pointers become null). 0.
int KORDEX_SDK_USER_DataFree(tpKORDEX_SDK_VANTOR_USER* user);

// Checks and writes one user ('U','1'). 0: written, the record's hub user id
// holds the hub's id. 1: refused (message in `errorText`, class in
// `errorClass`), 7: the hub's reply was too short to read, 20: busy after
// the retries. `errorText` (at least 256 bytes) and `errorClass` may be null.
KORDEX_SDK_RESULT KORDEX_SDK_UserAdd(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_USER* user,
                                     char* errorText, int* errorClass);
// Reads the user whose hub user id is in the record ('U','3') into it.
// 0, 1, 6 (free position), 7 (reply too short) or 20.
KORDEX_SDK_RESULT KORDEX_SDK_UserRead(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_USER* user,
                                      char* errorText);
// Fills the record from a user text (in memory, UTF-8): the name alone, or
// the structured form whose fields are each preceded by 0x04. 0.
int KORDEX_SDK_UserSplitName(tpKORDEX_SDK_VANTOR_USER* user, const char* userText);
// Deletes one user ('U','2'). 0 when the hub answered (its status byte is not
// read), 1, or 20.
KORDEX_SDK_RESULT KORDEX_SDK_UserDelete(cKORDEX_CMD* handle, uint32_t hubUserId,
                                        char* errorText);
// Resets the counters of one user ('U','4' selector 'U'): the hub's status
// byte, or 1 when not connected or not answered.
KORDEX_SDK_RESULT KORDEX_SDK_UserEraseCounters(cKORDEX_CMD* handle, uint32_t hubUserId,
                                               char* errorText);
// Sets a user's vacancy counter ('U','4' selector 'V'), sent once: the hub's
// status byte, 1 when not connected or not answered, 20 when busy.
KORDEX_SDK_RESULT KORDEX_SDK_User_VacancyCounterSetValue(cKORDEX_CMD* handle,
                                                         uint32_t hubUserId, int value,
                                                         char* errorText);
// Not supported by the hubs: 1.
KORDEX_SDK_RESULT KORDEX_SDK_User_VacancyCounterGetValue(cKORDEX_CMD* handle,
                                                         uint32_t hubUserId, int* value,
                                                         char* errorText);

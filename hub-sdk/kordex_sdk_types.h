#pragma once
// Result codes and error classes shared by every hub command of the SDK.
//
// The SDK is a C-style interface: every command takes the hub handle first,
// returns a KORDEX_SDK_RESULT and, where it has them, writes an error text
// and an error class into the caller's variables.
#include <cstddef>
#include <cstdint>

class cKORDEX_CMD;
class cKORDEX_Controller;

typedef int32_t KORDEX_SDK_RESULT;

enum : int32_t {
  KORDEX_SDK_RESULT_OK = 0,             // done
  KORDEX_SDK_RESULT_NOT_CONNECTED = 1,  // not connected, refused, or rejected before sending
  KORDEX_SDK_RESULT_NOTHING = 6,        // no such record, or no reply where one was required
  KORDEX_SDK_RESULT_INVALID = 7,        // invalid input or invalid reply data
  KORDEX_SDK_RESULT_BUSY = 20,          // lock refused, or the hub still busy after the retries
  KORDEX_SDK_RESULT_NO_ANSWER = 21,     // no answer
  // Any other value is the hub's status byte, passed through by the
  // commands that say so.
};

// Error classes written by the media, user and bar-code commands.
enum : int {
  KORDEX_SDK_ERROR_NONE = 0,
  KORDEX_SDK_ERROR_REFUSED = 1,             // the hub refused (its text copied to the caller)
  KORDEX_SDK_ERROR_NOT_CONNECTED = 2,       // hub not connected or not answering
  KORDEX_SDK_ERROR_REFUSED_TEXT = 3,        // the hub refused with a text (bar codes, permissions)
  KORDEX_SDK_ERROR_MEDIA_TYPE = 1000,       // invalid media type
  KORDEX_SDK_ERROR_MEDIA_SHORT = 1001,      // media data too short
  KORDEX_SDK_ERROR_GROUPS = 1002,           // group list missing or too long
  KORDEX_SDK_ERROR_GROUP_RANGE = 1003,      // group number out of range
  KORDEX_SDK_ERROR_USER_ZERO = 1004,        // user id 0
  KORDEX_SDK_ERROR_MEDIA_FORMAT = 1005,     // invalid media data format, or no data pointer
  KORDEX_SDK_ERROR_POSITION = 1006,         // template position out of range
  KORDEX_SDK_ERROR_TEMPLATE_SIZE = 1007,    // template of the wrong size
  KORDEX_SDK_ERROR_NO_ID = 1008,            // the hub returned no valid id or position
  KORDEX_SDK_ERROR_USER_REFUSED = 1009,     // the hub refused the user
  KORDEX_SDK_ERROR_USER_TEXT = 1100,        // a user text too long or too short
};

// Room the commands assume for a caller's error text (terminating zero
// included); every copy into it is bounded by this.
inline constexpr size_t KORDEX_SDK_ERROR_TEXT_SIZE = 256;

// The hub event record and the callback that receives it belong to the
// event channel; the handle only stores the callback and its user data.
struct tpKORDEX_SDK_VANTOR_EVENT;
typedef int (*KORDEX_SDK_EventCallBackRoutine)(void* userData, tpKORDEX_SDK_VANTOR_EVENT event);

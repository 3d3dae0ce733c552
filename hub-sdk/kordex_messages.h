#pragma once
// Short texts for a hub: display or log messages ('C') with a reply time-out
// of KORDEX_SDK_MESSAGE_TIMEOUT_SEC, the end-of-synchronisation notice, and
// directives ('M','8'), texts for one module or for a master, each sent from
// a thread of its own so that the caller does not wait.
//
// Texts are shown by the hub: they travel in Latin-1 with '?' for a
// character it cannot hold.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

inline constexpr unsigned KORDEX_SDK_MESSAGE_TIMEOUT_SEC = 2;
// A directive's text: at most this many Latin-1 bytes (the rest is cut).
inline constexpr size_t KORDEX_SDK_DIRECTIVE_TEXT_MAX = 511;
// Byte 4 of a directive for a master: the master id's low 24 bits follow.
inline constexpr uint8_t KORDEX_SDK_DIRECTIVE_TO_MASTER = 1;
inline constexpr uint32_t KORDEX_SDK_DIRECTIVE_FLAG = 1;

// The message commands: 20 when the lock is refused or the hub answered
// busy; 1 at once when the link is not up (a connection is asked for; there
// is no wait); 21 without an answer; 0 when the hub answered.
KORDEX_SDK_RESULT KORDEX_SDK_SendMessage(cKORDEX_CMD* handle, const char* text);
KORDEX_SDK_RESULT KORDEX_SDK_SendMessageTyped(cKORDEX_CMD* handle, const char* text, int a);
// 'C','5': a and b, then the text.
KORDEX_SDK_RESULT KORDEX_SDK_SendMessageTyped2(cKORDEX_CMD* handle, const char* text, int a,
                                               int b);
// 'C','9': a, b and c, then the text.
KORDEX_SDK_RESULT KORDEX_SDK_SendMessage2(cKORDEX_CMD* handle, const char* text, int a, int b,
                                          int c);
// 'C','3': the end of a synchronisation; 1 when the link is not usable.
KORDEX_SDK_RESULT KORDEX_SDK_SendMessage_SincEND(cKORDEX_CMD* handle);

// Sends a directive to the module `targetId` (0 or more) from a thread of its
// own, which the handle's controller lists (and joins at teardown, or once
// it has ended when the next directive is added). `out` becomes 0 and the
// error text empty. 0; 1 for a handle without a controller or when the
// thread cannot start.
KORDEX_SDK_RESULT KORDEX_SDK_DIRETIVA_Send(cKORDEX_CMD* handle, int targetId, const char* text,
                                           int* out, char* errorText);
// The same for a master (0 or more); a negative id sends nothing.
KORDEX_SDK_RESULT KORDEX_SDK_DIRETIVA_Send_MasterId(cKORDEX_CMD* handle, int masterId,
                                                    const char* text, int* out,
                                                    char* errorText);

// One directive: the target id (-1 when it goes to a master), the master id
// (-1 when it goes to a target), the flag and the text.
struct tpKORDEX_SDK_DIRECTIVE_JOB {
  int32_t targetId = -1;
  int32_t masterId = -1;
  uint32_t flag = KORDEX_SDK_DIRECTIVE_FLAG;
  char text[KORDEX_SDK_DIRECTIVE_TEXT_MAX + 1] = {};  // Latin-1
};

// The directive thread's body: takes the command lock, waits for the link,
// sends the job once (a job with neither id sends nothing), releases, and
// frees the job. `handle` is the thread's own handle on the controller the
// caller's handle had when the directive was given: a caller's handle dropped
// meanwhile is never read after it is freed, and the controller outlives the
// thread (its teardown joins it).
void tkSendDiretiva(cKORDEX_CMD* handle, tpKORDEX_SDK_DIRECTIVE_JOB* job);

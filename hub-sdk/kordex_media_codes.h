#pragma once
// Codes the hub issues and checks itself: passwords, printed bar codes, and
// the permission of a medium at a module. Typed codes checked without a hub
// are in kordex_offline_code.h.
//
// Results as the other commands: 0 done; 1 not connected or not answered
// (with an error text and class where the command has them); 7 an argument
// refused before anything is sent (the lock is not taken); 20 the lock was
// refused or the hub was still busy after the retries; otherwise the hub's
// status byte. Error texts are KORDEX_SDK_ERROR_TEXT_SIZE bytes; every output
// may be null.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

// Bar-code types the hub issues.
inline constexpr int KORDEX_SDK_BARCODE_TYPES = 3;
// Rooms of the code outputs.
inline constexpr int KORDEX_SDK_PASSWORD_CODE_SIZE = 10;
inline constexpr int KORDEX_SDK_BARCODE_CODE_SIZE = 13;

// 0 for bar-code types 0, 1 and 2; 1 for any other (compared unsigned).
int KORDEX_SDK_BarCode_CheckValidType(int type);

// A password for `text` ('G','1', asked again while the hub is busy): the
// hub's type, two numbers and the code (at most 9 characters, trimmed, into
// `codeOut` of KORDEX_SDK_PASSWORD_CODE_SIZE). The text is sent exactly (7
// when Latin-1 cannot hold it). 0; 1; 21 no answer; 7 for a reply too short;
// the hub's status.
KORDEX_SDK_RESULT KORDEX_SDK_PassWordGen(cKORDEX_CMD* handle, const char* text, char* codeOut,
                                         unsigned char* typeOut, unsigned* first,
                                         unsigned* second);

// A bar code of `type` ('B','1'): `codeOut` (KORDEX_SDK_BARCODE_CODE_SIZE,
// cleared first) gets the code, at most 12 characters, trimmed; for types 1
// and 2 `number` becomes the hub's number. The hub's busy status is waited
// out with the handle's retries (500 ms apart); still busy after them: 20.
// A refusal: its text, class 3, the status. The class starts at 0.
KORDEX_SDK_RESULT KORDEX_SDK_BarCodeGen(cKORDEX_CMD* handle, int type, unsigned* number,
                                        char* codeOut, int value, void* reserved,
                                        char* errorText, int* errorClass);
// The same, sent once without waiting for the link: a busy answer is 20.
KORDEX_SDK_RESULT KORDEX_SDK_BarCodeGen_OffLine(cKORDEX_CMD* handle, int type, unsigned* number,
                                                char* codeOut, int value, void* reserved,
                                                char* errorText, int* errorClass);

// The hub checks a printed bar code ('B','2'): 0 with a 16-bit number and two
// bytes; 7 "DATA ERROR" (class 1) when it refuses; 1 without an answer. The
// outputs become -1 once the link is usable. The code is sent exactly.
KORDEX_SDK_RESULT KORDEX_SDK_BarCodeCheck(cKORDEX_CMD* handle, const char* code, int* first,
                                          int* second, int* third, void* reserved,
                                          char* errorText, int* errorClass);

// Whether a medium may pass at a module ('M','B'): 0 with the hub's two
// numbers; a refusal: its text, class 3, the status. `data` holds
// `dataLength` bytes sent as they are.
KORDEX_SDK_RESULT KORDEX_SDK_MediaCheckPermission(cKORDEX_CMD* handle, int kind, int a, int b,
                                                  int c, int mode, int* firstOut,
                                                  unsigned* secondOut, int dataLength,
                                                  const void* data, void* reserved,
                                                  char* errorText, int* errorClass);

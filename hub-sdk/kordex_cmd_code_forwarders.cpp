// The handle's members for the messages and the media codes: each passes the
// handle and its arguments to the C function of the same name.
#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_media_codes.h"
#include "hub-sdk/kordex_messages.h"

// Lets callers send messages and work with password and bar codes through the handle object,
// leaving the work to the C functions. `this` goes first in the calls that need the handle;
// BarCode_CheckValidType goes without it. Pointers pass through unchecked and the result code
// comes back unaltered, so handling a failure is up to the caller.
KORDEX_SDK_RESULT cKORDEX_CMD::SendMessage(const char* text) {
  return KORDEX_SDK_SendMessage(this, text);
}

KORDEX_SDK_RESULT cKORDEX_CMD::SendMessage2(const char* text, int a, int b, int c) {
  return KORDEX_SDK_SendMessage2(this, text, a, b, c);
}

KORDEX_SDK_RESULT cKORDEX_CMD::SendMessageTyped(const char* text, int a) {
  return KORDEX_SDK_SendMessageTyped(this, text, a);
}

KORDEX_SDK_RESULT cKORDEX_CMD::SendMessageTyped2(const char* text, int a, int b) {
  return KORDEX_SDK_SendMessageTyped2(this, text, a, b);
}

// Takes no text: the handle is all the C function receives.
KORDEX_SDK_RESULT cKORDEX_CMD::SendMessage_SincEND() { return KORDEX_SDK_SendMessage_SincEND(this); }

// codeOut is passed without a size, so the caller must provide enough room beforehand.
KORDEX_SDK_RESULT cKORDEX_CMD::PassWordGen(const char* text, char* codeOut,
                                           unsigned char* typeOut, unsigned* first,
                                           unsigned* second) {
  return KORDEX_SDK_PassWordGen(this, text, codeOut, typeOut, first, second);
}

int cKORDEX_CMD::BarCode_CheckValidType(int type) { return KORDEX_SDK_BarCode_CheckValidType(type); }

// reserved is handed on as given, not replaced by null.
KORDEX_SDK_RESULT cKORDEX_CMD::BarCodeCheck(const char* code, int* first, int* second, int* third,
                                            void* reserved, char* errorText, int* errorClass) {
  return KORDEX_SDK_BarCodeCheck(this, code, first, second, third, reserved, errorText,
                                 errorClass);
}

// type and value go by value but number by pointer, so the C function can both read and change the
// caller's number.
KORDEX_SDK_RESULT cKORDEX_CMD::BarCodeGen(int type, unsigned* number, char* codeOut, int value,
                                          void* reserved, char* errorText, int* errorClass) {
  return KORDEX_SDK_BarCodeGen(this, type, number, codeOut, value, reserved, errorText,
                               errorClass);
}

KORDEX_SDK_RESULT cKORDEX_CMD::BarCodeGen_OffLine(int type, unsigned* number, char* codeOut,
                                                  int value, void* reserved, char* errorText,
                                                  int* errorClass) {
  return KORDEX_SDK_BarCodeGen(this, type, number, codeOut, value, reserved, errorText,
                               errorClass);
}

// The handle's members for the user and media commands: each passes the
// handle and its arguments to the C function of the same name.
#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_user_commands.h"

// Lets callers use the handle object for user, media and length-limit calls while the work stays
// in the C functions. Calls that pass `this` first act on this handle; the length limits, the
// alloc and free pairs and UserSplitName go without it, so they do not depend on the handle's
// state. No argument is checked, no lock taken and no result altered here: the return value and
// whatever lands in the output pointers come straight from the C function.
int cKORDEX_CMD::UserName_CONTROLLER_MAX_LENGHT() { return KORDEX_SDK_USER_NAME_CONTROLLER_MAX_LENGHT(); }
int cKORDEX_CMD::UserName_MAX_LENGHT() { return KORDEX_SDK_USER_NAME_MAX_LENGHT(); }
int cKORDEX_CMD::USER_SURNAME_MAX_LENGHT() { return KORDEX_SDK_USER_SURNAME_MAX_LENGHT(); }
// n goes on unchecked, so its valid range is whatever the C function accepts.
int cKORDEX_CMD::USER_FIELDx_MAX_LENGHT(int n) { return KORDEX_SDK_USER_FIELDx_MAX_LENGHT(n); }
int cKORDEX_CMD::USER_DOCUMENT_MAX_LENGHT() { return KORDEX_SDK_USER_DOCUMENT_MAX_LENGHT(); }
int cKORDEX_CMD::USER_PHONE_MAX_LENGHT() { return KORDEX_SDK_USER_PHONE_MAX_LENGHT(); }

int cKORDEX_CMD::USER_DataAlloc(tpKORDEX_SDK_VANTOR_USER* user) {
  return KORDEX_SDK_USER_DataAlloc(user);
}

// Hands back the C function's int, whereas MEDIA_DataFree returns nothing.
int cKORDEX_CMD::USER_DataFree(tpKORDEX_SDK_VANTOR_USER* user) {
  return KORDEX_SDK_USER_DataFree(user);
}

// Among the user commands here, this one alone also takes an errorClass; the others report through
// the result code and errorText.
KORDEX_SDK_RESULT cKORDEX_CMD::UserAdd(tpKORDEX_SDK_VANTOR_USER* user, char* errorText,
                                       int* errorClass) {
  return KORDEX_SDK_UserAdd(this, user, errorText, errorClass);
}

KORDEX_SDK_RESULT cKORDEX_CMD::UserRead(tpKORDEX_SDK_VANTOR_USER* user, char* errorText) {
  return KORDEX_SDK_UserRead(this, user, errorText);
}

KORDEX_SDK_RESULT cKORDEX_CMD::UserDelete(uint32_t hubUserId, char* errorText) {
  return KORDEX_SDK_UserDelete(this, hubUserId, errorText);
}

KORDEX_SDK_RESULT cKORDEX_CMD::UserEraseCounters(uint32_t hubUserId, char* errorText) {
  return KORDEX_SDK_UserEraseCounters(this, hubUserId, errorText);
}

KORDEX_SDK_RESULT cKORDEX_CMD::User_VacancyCounterSetValue(uint32_t hubUserId, int value,
                                                           char* errorText) {
  return KORDEX_SDK_User_VacancyCounterSetValue(this, hubUserId, value, errorText);
}

// value is a pointer here, for the counter to come back through, while the setter takes the number
// itself.
KORDEX_SDK_RESULT cKORDEX_CMD::User_VacancyCounterGetValue(uint32_t hubUserId, int* value,
                                                           char* errorText) {
  return KORDEX_SDK_User_VacancyCounterGetValue(this, hubUserId, value, errorText);
}

int cKORDEX_CMD::UserSplitName(tpKORDEX_SDK_VANTOR_USER* user, const char* userText) {
  return KORDEX_SDK_UserSplitName(user, userText);
}

int cKORDEX_CMD::MEDIA_DataAlloc(tpKORDEX_SDK_VANTOR_MEDIA* media) {
  return KORDEX_SDK_MEDIA_DataAlloc(media);
}

void cKORDEX_CMD::MEDIA_DataFree(tpKORDEX_SDK_VANTOR_MEDIA* media) {
  KORDEX_SDK_MEDIA_DataFree(media);
}

KORDEX_SDK_RESULT cKORDEX_CMD::MediaAdd(tpKORDEX_SDK_VANTOR_MEDIA* media, char* errorText,
                                        int* errorClass, int* firstValue, int* secondValue) {
  return KORDEX_SDK_MediaAdd(this, media, errorText, errorClass, firstValue, secondValue);
}

KORDEX_SDK_RESULT cKORDEX_CMD::MediaRead(tpKORDEX_SDK_VANTOR_MEDIA* media, char* errorText,
                                         int* errorClass) {
  return KORDEX_SDK_MediaRead(this, media, errorText, errorClass);
}

KORDEX_SDK_RESULT cKORDEX_CMD::MediaDelete(uint32_t hubMediaId, char* errorText, int* errorClass) {
  return KORDEX_SDK_MediaDelete(this, hubMediaId, errorText, errorClass);
}

// textSize goes on with textOut as given; nothing here compares it with the real buffer, so the
// caller must keep the two in step.
KORDEX_SDK_RESULT cKORDEX_CMD::MediaCheckCode(const char* code, char* textOut, int textSize,
                                              unsigned char* hubTypeOut, unsigned* firstOut,
                                              unsigned* secondOut) {
  return KORDEX_SDK_MediaCheckCode(this, code, textOut, textSize, hubTypeOut, firstOut, secondOut);
}

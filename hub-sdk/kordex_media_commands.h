#pragma once
// Media commands ('M'): write a medium (credential) to a hub, read it back,
// delete it, and ask the hub to interpret a printed code. A hub keeps its
// media under hub media ids 1 to 250000, each belonging to a hub user.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

// Limits (Latin-1 characters).
constexpr int KORDEX_SDK_MEDIA_DESC_MAX_LENGHT() { return 40; }
constexpr int KORDEX_SDK_MEDIA_TYPE_DESC_MAX_LENGHT() { return 20; }
constexpr int KORDEX_SDK_MEDIA_DATA_MAX_LENGHT() { return 2048; }
constexpr int KORDEX_SDK_MEDIA_GROUPS_MAX_LENGHT() { return 1024; }

// The SDK's media types of a request.
enum : uint8_t {
  KORDEX_SDK_MEDIA_CODE = 0,         // a printed code, interpreted by the hub
  KORDEX_SDK_MEDIA_FINGERPRINT = 2,  // fingerprint template: hex bytes separated by blanks
  KORDEX_SDK_MEDIA_RAW = 4,          // "RAW;<hub type>;<first>;<second>"
  KORDEX_SDK_MEDIA_FACE = 6,         // facial template: hex text
};

// Hub media types an add may carry, as a bit mask over types 0 to 17.
inline constexpr uint32_t KORDEX_SDK_HUB_MEDIA_TYPES = 0x319FF;
// Hub types that carry template bytes.
inline constexpr uint8_t KORDEX_SDK_HUB_FINGERPRINT = 5;
inline constexpr uint8_t KORDEX_SDK_HUB_FACE = 12;

// Group bytes of a medium: byte 0 is always this, byte k+1 is group k + 1.
inline constexpr uint8_t KORDEX_SDK_GROUP_MARK = 90;
inline constexpr int KORDEX_SDK_GROUP_BYTES = 20;
inline constexpr int KORDEX_SDK_MEDIA_MAX_GROUPS = 19;

// The media request. Texts point to buffers owned by whoever filled the
// record (KORDEX_SDK_MEDIA_DataAlloc gives buffers of the sizes below).
struct tpKORDEX_SDK_VANTOR_MEDIA {
  uint32_t id_controller = 0;       // hub media id; 0 asks the hub for one
  uint32_t user_id_controller = 0;  // the owner's hub user id; never 0
  uint8_t enabled = 0;
  uint8_t media_type = 0;           // KORDEX_SDK_MEDIA_*
  uint16_t template_position = 0;   // template slot; 0 asks the hub for one
  char* data = nullptr;             // the code, template text or raw record
  char* groups = nullptr;           // group numbers separated by ';'
  char* desc = nullptr;             // description (UTF-8 in memory; '?' on the hub
                                    // for what Latin-1 cannot hold)
};

inline constexpr size_t KORDEX_SDK_MEDIA_DATA_SIZE = 2049;
inline constexpr size_t KORDEX_SDK_MEDIA_GROUPS_SIZE = 1025;
inline constexpr size_t KORDEX_SDK_MEDIA_DESC_SIZE = 41;

// Clears the record and gives it zero-filled buffers. 0.
int KORDEX_SDK_MEDIA_DataAlloc(tpKORDEX_SDK_VANTOR_MEDIA* media);
// Frees the three buffers (the pointers become null).
void KORDEX_SDK_MEDIA_DataFree(tpKORDEX_SDK_VANTOR_MEDIA* media);

// Checks, converts and writes one medium ('M','1'). The error class and the
// two reply values are set to 0 first. 0: written (the record holds the hub
// media id and, for a template sent without one, its position). 1: refused
// before sending, not connected, not answered or refused by the hub (message
// and class; a refusal may carry two values, e.g. 2000 and the owner's id
// when the owner is missing on the hub). 7: the reply was too short to read.
// 20: busy after the retries. Validation failures touch neither the hub nor
// the lock.
// `sentUnanswered`, when given, is set to whether the add went out to the
// hub and no reply came (none in time, or one lost or unreadable): the hub
// may have made the write, or may make it later. It is false for every
// other end: a reply, whatever it said; a refusal before sending; a link
// that was not usable. The result is 1 either way.
KORDEX_SDK_RESULT KORDEX_SDK_MediaAdd(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_MEDIA* media,
                                      char* errorText, int* errorClass, int* firstValue,
                                      int* secondValue, bool* sentUnanswered = nullptr);
// Removes one medium ('M','2'): the hub's status byte (0 deleted), 1 when
// not connected, 21 when not answered or still busy.
KORDEX_SDK_RESULT KORDEX_SDK_MediaDelete(cKORDEX_CMD* handle, uint32_t hubMediaId,
                                         char* errorText, int* errorClass);
// Reads the medium whose hub media id is in the record ('M','3'): owner,
// groups, description and data text. 0, 1, 7 (reply too short), or the
// hub's status byte.
KORDEX_SDK_RESULT KORDEX_SDK_MediaRead(cKORDEX_CMD* handle, tpKORDEX_SDK_VANTOR_MEDIA* media,
                                       char* errorText, int* errorClass);
// The hub interprets a printed code ('M','4'), sent once: 0 with the
// outputs filled, 6 when no answer came, 7 when the hub refused the code (or
// the code holds a character Latin-1 cannot hold: a code is sent exactly or
// not at all), 1 when not connected, 20 when the lock was refused. Any output
// may be null.
KORDEX_SDK_RESULT KORDEX_SDK_MediaCheckCode(cKORDEX_CMD* handle, const char* code, char* textOut,
                                            int textSize, unsigned char* hubTypeOut,
                                            unsigned* firstOut, unsigned* secondOut);
// Not supported: empties the text, 7.
KORDEX_SDK_RESULT KORDEX_SDK_MediaRawConvert(cKORDEX_CMD* handle, int mediaType, unsigned first,
                                             unsigned second, const unsigned char* bytes,
                                             char* textOut, int textSize);

#pragma once
// Device commands: the hub's master modules (readers, turnstiles, biometric
// units), its configuration values, its database connection details, its
// production serial numbers and the hub itself. The files of the masters are
// in kordex_master_files.h, the card-dispenser kiosk in kordex_kiosk.h.
//
// Results: "status" is the hub's status byte of the reply (0 done); 1 the
// link was not usable ("KORDEX NOT CONNECTED" in the error text, when one is
// given); 20 the lock was refused or the hub answered busy; 21 no answer;
// 7 an argument the packet cannot carry (nothing is sent). Every command is
// one exchange, not repeated while the hub is busy, unless it says so.
// Error texts are KORDEX_SDK_ERROR_TEXT_SIZE bytes; any of them may be null.
#include <cstdint>

#include "hub-sdk/kordex_sdk_types.h"

constexpr int KORDEX_SDK_MODULE_DESC_MAX_LENGHT() { return 20; }
constexpr int KORDEX_SDK_ACTION_DESC_MAX_LENGHT() { return 48; }

// The text a master receives to drop its connection.
inline constexpr const char* KORDEX_SDK_MASTER_DISCONNECT_TEXT = "DISCONNECT KORDEX";

// Separators of the module list: count 0x02 list; entries end with 0x04, the
// fields of an entry are separated by ';' (the module id first).
inline constexpr char KORDEX_SDK_LIST_SEPARATOR = '\x02';
inline constexpr char KORDEX_SDK_LIST_ENTRY_END = '\x04';
// Room of the list that KORDEX_SDK_MASTER_ListOnLine asks for.
inline constexpr int KORDEX_SDK_MASTER_LIST_SIZE = 8192;

// 'M','7': status (0 the module answered).
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Ping(cKORDEX_CMD* handle, int id, char* errorText);
// 'R','1': status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Reset(cKORDEX_CMD* handle, int id, char* errorText);
// 'M','A': a key press for the module's screen (the key in byte 3); status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_GUI_SendKey(cKORDEX_CMD* handle, int id, int key,
                                                char* errorText);
// 'M','9': a firmware request (the value in byte 3); status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_FirmwareWrite(cKORDEX_CMD* handle, int id, int value,
                                                  char* errorText);
// 'M','C': the number of modules into `count` (whatever the status, when the
// reply holds it); status, or 7 for a reply too short to hold the count.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Count(cKORDEX_CMD* handle, unsigned* count, char* errorText);
// 'E','7': switches the module's live events (value byte); 0 when answered.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_EnableEventsNow(cKORDEX_CMD* handle, int id, int value,
                                                    char* errorText);
// 'M','E': a biometric resynchronisation of `n` (byte 2: n + 1 below 34,
// else 255); status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_BIO_Resinc(cKORDEX_CMD* handle, int id, int n,
                                               char* errorText);
// 'M','F': a text for the module (Latin-1 on the wire, '?' for what it
// cannot hold); status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_SEND_String(cKORDEX_CMD* handle, int id, const char* text,
                                                char* errorText);
// KORDEX_SDK_MASTER_SEND_String with KORDEX_SDK_MASTER_DISCONNECT_TEXT.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_Disconnect(cKORDEX_CMD* handle, int id, char* errorText);
// 'B','5': stores the fingerprint the module captured; 0 when answered.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_FingerPrint_SaveNow(cKORDEX_CMD* handle, int id, int value,
                                                        char* errorText);
// 'B','3': starts a fingerprint capture at the module; status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_CaptureFingerPrint(cKORDEX_CMD* handle, int id,
                                                       char* errorText);
// 'B','4': the first free fingerprint position into `position`: 0; 1 when
// the hub refused (or the reply cannot hold the position); 21 without an
// answer ("KORDEX not answered!").
KORDEX_SDK_RESULT KORDEX_SDK_FingerPrint_GetFreePos(cKORDEX_CMD* handle, unsigned* position,
                                                    char* errorText);

// The module list ('M','5'): `count` from the list's count piece, the list
// (UTF-8, at most outSize - 1 bytes, terminated) into `out`. 0; 6 for a count
// of 0; 7 for a reply that is no list; 21 without an answer ("KORDEX
// error!").
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_List(cKORDEX_CMD* handle, char* out, int outSize, int* count,
                                         char* errorText);
// The modules of the list that answer a ping, each entry followed by 0x04, in
// `out` (bounded as above); `count` of them. 0; 6 when the list is 6 or
// empty; 1 when the list failed otherwise. The list and each ping take the
// lock by themselves.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_ListOnLine(cKORDEX_CMD* handle, char* out, int outSize,
                                               int* count, char* errorText);

// What a module says about itself ('M','D'), filled on status 0.
struct tpKORDEX_SDK_DEV_INFO {
  char text2[100];       // field 2
  char text3[100];       // field 3
  char text4[10];        // field 4
  char address[100];     // field 5: the module's network address
  char text0[100];       // field 0
  char text1[102];       // field 1
  int32_t number6;       // the numbers of fields 6, 7, 9 and 8
  int32_t number7;
  int32_t number9;
  int32_t number8;
  int32_t number11;      // field 11
  int32_t id;            // the module id asked for
  uint32_t addressValue; // the network address, its first byte highest
  uint16_t number10;     // field 10
};
// Status; 7 for a null record.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_GetDevInfo(cKORDEX_CMD* handle, int id,
                                               tpKORDEX_SDK_DEV_INFO* info, char* errorText);

// A configuration value of the hub ('R','0', asked again while the hub is
// busy): `out` (outSize bytes) first gets `defaultText`, then the hub's value
// (" " for an empty one). The three names identify the value and are sent
// exactly (7 when Latin-1 cannot hold them, or for no room). 0; 1; the hub's
// status; the exchange's result without an answer.
KORDEX_SDK_RESULT KORDEX_SDK_ConfigRead(cKORDEX_CMD* handle, const char* a, const char* b,
                                        const char* c, const char* defaultText, char* out,
                                        int outSize);

// 'C','2': the exchange's result (0 the hub answered).
KORDEX_SDK_RESULT KORDEX_SDK_UTILS_Ping(cKORDEX_CMD* handle);
// 'C','6' and 'C','A': 0 once sent (whatever the answer), 1, or 20.
KORDEX_SDK_RESULT KORDEX_SDK_Exit(cKORDEX_CMD* handle);
KORDEX_SDK_RESULT KORDEX_SDK_CMEDIA_Reset(cKORDEX_CMD* handle);

// Room of each text KORDEX_SDK_GetKordexDbConnStr writes.
inline constexpr size_t KORDEX_SDK_DB_CONN_TEXT_SIZE = 256;
// The hub's database connection details ('D','2'), enciphered by the hub
// under the key of the setting hub_dbconn_key: the first clear field into
// `outB`, the second into `outA` (each KORDEX_SDK_DB_CONN_TEXT_SIZE bytes),
// the third as a number into `outC`. The exchange's result when it failed;
// else the deciphering's: 0, 1 (no key, or not a cipher text), 2 (did not
// authenticate under the key). The clear text is never logged.
KORDEX_SDK_RESULT KORDEX_SDK_GetKordexDbConnStr(cKORDEX_CMD* handle, char* outA, char* outB,
                                                int* outC);

// A production serial number for `text` ('P','0'): 0 with `number`; 1 when
// refused (the hub's text in the error text) or not connected; 21; 20.
KORDEX_SDK_RESULT KORDEX_SDK_PRODUCAO_GerarSN(cKORDEX_CMD* handle, unsigned* number,
                                              const char* text, char* errorText);

// Not offered by the hubs: -1.
int KORDEX_SDK_UTILS_DirList(cKORDEX_CMD* handle, const char* path, char* out, int outSize);
int KORDEX_SDK_UTILS_FileInfo(cKORDEX_CMD* handle, const char* path, char* out, int outSize);

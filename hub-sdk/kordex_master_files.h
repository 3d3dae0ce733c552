#pragma once
// Files of the master modules, moved through the hub in chunks of
// KORDEX_SDK_FILE_CHUNK bytes. File names identify the file and are sent
// exactly: a name Latin-1 cannot hold, or longer than 253 bytes, is refused
// (7) before anything is sent.
// Results as in kordex_device_commands.h.
#include "hub-sdk/kordex_sdk_types.h"

inline constexpr int KORDEX_SDK_FILE_CHUNK = 1024;
// Reply time-out of each chunk a file write sends (seconds).
inline constexpr unsigned KORDEX_SDK_FILE_WRITE_TIMEOUT_SEC = 15;

// Reads up to `outSize` bytes of the file from `offset` into `out` (cleared
// first): chunk after chunk ('F','1'), until the hub sends an empty chunk or
// the room is full. `read` counts the bytes stored. 0; 1 for a missing
// argument or a link that is not usable; 21 without an answer; the hub's
// status when it refuses a chunk; 7 for a reply that claims more bytes than
// it holds (nothing of it is read).
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_ReadFile(cKORDEX_CMD* handle, int id, const char* name,
                                             void* out, int outSize, int offset, int* read,
                                             char* errorText);
// Writes `size` bytes of `data` at `offset` ('F','2'), chunk after chunk,
// each with a reply time-out of KORDEX_SDK_FILE_WRITE_TIMEOUT_SEC. `written`
// adds what the hub reports for each chunk. 0 once all went out; 21; the
// hub's status; 7 for data missing.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_SaveFile(cKORDEX_CMD* handle, int id, const char* name,
                                             const void* data, int size, int offset,
                                             int* written, char* errorText);
// Removes the file ('F','4'): the hub's status.
KORDEX_SDK_RESULT KORDEX_SDK_MASTER_RemoveFile(cKORDEX_CMD* handle, int id, const char* name,
                                               char* errorText);

#pragma once
// The SDK's process-wide option record, its start-up and end functions, and
// the small informational calls of its C interface.
#include <atomic>
#include <cstdint>

#include "hub-sdk/kordex_cmd.h"

// Written at start-up (and by cKORDEX_CMD::SetDebugMode), read everywhere
// without a lock, hence atomic words. Zero at process start.
struct tpOPTIONS_KORDEX_SDK {
  std::atomic<int32_t> dbg_sdk{0};          // "-dbg-sdk": debug lines of the transport and commands
  std::atomic<int32_t> reserved{0};
  std::atomic<int32_t> dbg_sinc{0};         // "-dbgcontroladoras", then "-dbgsinc": user and media lines
  std::atomic<int32_t> dbg_eventos{0};      // "-dbgeventos": event channel lines
  std::atomic<int32_t> customer_mode{0};    // "-drasnel" in KORDEX_SDK_SetOptions: code-check byte 3
  std::atomic<int32_t> port_command{0};     // above 0: the handles' command port (else 1003)
  std::atomic<int32_t> port_event{0};       // above 0: the event port (else 1005)
  std::atomic<int32_t> port_third{0};       // above 0: the third port (else 1006)
  std::atomic<int32_t> cfg_md5_ignore{0};   // "-cfg_md5_ignore"; read by nothing
};

extern tpOPTIONS_KORDEX_SDK options_kordex_sdk;

// Prints its header line. With a handle it does nothing more. Without one
// it stores the three ports, reads the SDK's switches from the command line
// and runs the start-up sequence for the address. 0.
int KORDEX_SDK_StartUpArgs(int clientId, cKORDEX_CMD* handle, const char* hubAddress,
                           int commandPort, int eventPort, int thirdPort);
// Runs the start-up sequence for the handle and address. 0.
int KORDEX_SDK_Start(int clientId, cKORDEX_CMD* handle, const char* hubAddress);
// Builds a handle for the client and address unless `handle` is marked
// started. 0.
int cKORDEX_Start(int clientId, cKORDEX_CMD* handle, const char* hubAddress);
// Stops the handle's controller when it was started; destroys the handle
// when its started marker is set (the caller must not use it afterwards). 0.
int KORDEX_SDK_End(cKORDEX_CMD* handle);

// Sets the customer mode when one blank-separated word of `text` is exactly
// "-drasnel". The first argument is not used. 0.
int KORDEX_SDK_SetOptions(void* unused, char* text);

// "Zavorum. KORDEX SDK: <date> <time>" into `out` (room for 64 bytes); its
// length.
int KORDEX_SDK_BuildDate(char* out);
// "INVALID RESPONSE" for 1, "UNKNOW" otherwise.
const char* KORDEX_SDK_Error_Description(cKORDEX_CMD* handle, int code);
int KORDEX_SDK_DoNothing();
int KORDEX_SDK_AutoMessage(cKORDEX_CMD* handle, int value);
int KORDEX_SDK_Log(cKORDEX_CMD* handle, int value);

// Hub discovery is not available on this platform: 1 at once.
int cKORDEX_SDK_FindCKordex(...);
// Not available either: waits 100 ms and ends the process with status 1.
[[noreturn]] int cKORDEX_SDK_FindCKordex_WithCallback(...);

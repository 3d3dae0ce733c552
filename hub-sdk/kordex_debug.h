#pragma once
// The SDK's debug lines: a header line, then the message, on the debug
// printer (which prints only while its master switch is on).
#include "hub-sdk/kordex_sdk_options.h"
#include "platform/debug_printer.h"

// Printed only while the SDK debug switch is on; header with "LINE:".
#define KORDEX_DEBUG(...)                                                              \
  DEBUG_PRINT_WHEN(options_kordex_sdk.dbg_sdk.load(std::memory_order_relaxed) != 0,    \
                   DEBUG_HEADER_LINE_FMT, __func__, __VA_ARGS__)

// The event channel's lines: only while the events switch is on.
#define KORDEX_EVENT_DEBUG(...)                                                        \
  DEBUG_PRINT_WHEN(options_kordex_sdk.dbg_eventos.load(std::memory_order_relaxed) != 0, \
                   DEBUG_HEADER_LINE_FMT, __func__, __VA_ARGS__)

// Printed whatever the SDK's switches; the plain header.
#define KORDEX_PRINT(...)                                                              \
  do {                                                                                 \
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), __func__, __LINE__); \
    DEBUG_Printf(__VA_ARGS__);                                                         \
  } while (0)

#pragma once
// Debug and log lines of the user and media commands, gated by the
// synchronisation debug switch of options_kordex_sdk.
#include "hub-sdk/kordex_sdk_options.h"
#include "platform/debug_printer.h"
#include "zavt/log.h"

inline bool KORDEX_SincDebugOn() {
  return options_kordex_sdk.dbg_sinc.load(std::memory_order_relaxed) != 0;
}

// A debug line with the plain header of `func`, while the switch is on.
#define KORDEX_SINC_DEBUG(func, ...) \
  DEBUG_PRINT_WHEN(KORDEX_SincDebugOn(), DEBUG_HEADER_FMT, func, __VA_ARGS__)

// An error line of the log tagged with a command's signature text.
#define KORDEX_LOG_ERROR(signature, ...) \
  ::vantor::log::write(::vantor::log::Level::error, signature, __LINE__, __VA_ARGS__)

// A line about a command the hub did not take (its address, "no answer"):
// at debug. A hub away fails every command; the program that drives the
// handle tells that outage once, with its reason, from the handle's last
// exchange (cKORDEX_CMD::LastExchange).
#define KORDEX_LOG_NOT_TAKEN(signature, ...) \
  ::vantor::log::write(::vantor::log::Level::debug, signature, __LINE__, __VA_ARGS__)

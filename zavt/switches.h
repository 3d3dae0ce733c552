#pragma once
// The platform switch record: a row of 32-bit debug switches (0 off).
// Word 0 is the master debug switch of the console printer; other words
// belong to single platform modules. Set at start-up from the command line
// ("-debug" turns on word 0) or the setting `debug`; read on every use, so a
// change takes effect at once.
#include <atomic>
#include <cstdint>

struct tpZAVTS4I {
  std::atomic<int32_t> word[32];
};

extern tpZAVTS4I ZAVTS4I;

enum ZAVTS4I_Word : int {
  ZAVTS4I_DEBUG = 0,
  ZAVTS4I_DEBUG_FS = 1,
  ZAVTS4I_DEBUG_FILES = 2,
  ZAVTS4I_DEBUG_FIND = 3,
  ZAVTS4I_DEBUG_SERIAL = 4,
  ZAVTS4I_DEBUG_BARCODE = 11,
  ZAVTS4I_DEBUG_KEYBOARD = 12,
};

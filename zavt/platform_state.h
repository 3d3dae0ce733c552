#pragma once
// The platform state record: process-wide words that the platform layer sets
// and the utility library reads.
#include <atomic>
#include <cstdint>

struct tpZAVTS4 {
  // Bit 0x10: the process is ending for a restart.
  std::atomic<uint32_t> flags{0};
  // What the platform is busy with; 0 normally (values below).
  std::atomic<uint8_t> status{0};
  // The mode the platform runs in (0, 1 or 2), set by ZAVTS4_SetMode0-2.
  std::atomic<uint32_t> mode{0};
};

constexpr uint32_t ZAVTS4_FLAG_RESTART = 0x10;
// Status: every slot of the open-file registry has stayed taken for about
// 8 s; the process ends if none frees up.
constexpr uint8_t ZAVTS4_STATUS_FILES_FULL = 7;

extern tpZAVTS4 ZAVTS4;

// Tells the operator that the file-system layer met a fault it cannot mend
// (a stream closed that it never opened, for one): an error line in the log
// naming the function and its source line.
void ZAVTS4_MSG_FS_Error(const char* func, int line);

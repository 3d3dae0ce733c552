#pragma once
// The platform state record: process-wide words that the platform layer sets
// and the utility library reads.
#include <atomic>
#include <cstdint>

struct tpZAVTS4 {
  // Bit 0x10: the process is ending for a restart.
  std::atomic<uint32_t> flags{0};
};

constexpr uint32_t ZAVTS4_FLAG_RESTART = 0x10;

extern tpZAVTS4 ZAVTS4;

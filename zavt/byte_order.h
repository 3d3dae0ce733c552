#pragma once
// Numbers read from big-endian byte runs, the order of every number on the
// hub wire. The caller guarantees that the 4 (or 2) bytes exist.
#include <cstdint>

inline uint32_t make32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint16_t make16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

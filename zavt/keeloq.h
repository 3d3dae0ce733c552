#pragma once
// KeeLoq: the 32-bit block cipher with a 64-bit key of rolling-code remote
// controls. 528 rounds of a non-linear feedback shift register, the
// non-linear function being the 5-input table 0x3A5C742E.
#include <cstdint>

// Enciphers `value` with `key`.
uint32_t Kripto(uint32_t value, uint64_t key);
// Deciphers `value` with `key`: Kripto's inverse under the same key.
uint32_t DeKripto(uint32_t value, uint64_t key);

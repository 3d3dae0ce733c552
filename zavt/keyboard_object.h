#pragma once
// The platform keyboard object of the utility library: the last key a
// keyboard reader delivered, and whether one waits to be taken.
#include <atomic>
#include <cstdint>

constexpr uint8_t KEYBOARD_KEY_WAITING = 0x02;  // bit of `flags`

struct tpKeyboardObject {
  std::atomic<int32_t> key{0};   // the last key value delivered
  std::atomic<uint8_t> flags{0};
};

extern tpKeyboardObject lKeyboard;

// Stores a delivered key and marks it waiting (whoever takes it clears the
// mark).
void KEYBOARD_Deliver(int32_t key);

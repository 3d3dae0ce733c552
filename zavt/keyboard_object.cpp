/*
 * Stores the key before raising its waiting bit, so the bit never comes first.
 */
#include "zavt/keyboard_object.h"

tpKeyboardObject lKeyboard;

void KEYBOARD_Deliver(int32_t key) {
  lKeyboard.key = key;
  lKeyboard.flags.fetch_or(KEYBOARD_KEY_WAITING);
}

/*
 * Checks that a delivered key lands in the shared keyboard record and raises the waiting flag
 * beside flags already set.
 */
#include "zavt/keyboard_object.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyboardObject, ADeliveredKeyIsStoredAndMarkedWaiting) {
  lKeyboard.flags = 0;
  KEYBOARD_Deliver(0xE7);
  EXPECT_EQ(lKeyboard.key, 0xE7);
  EXPECT_EQ(lKeyboard.flags, KEYBOARD_KEY_WAITING);
  lKeyboard.flags = 0x01;  // the object's other flags stay
  // 300 is above 255, so a key cut to one byte would fail here.
  KEYBOARD_Deliver(300);
  EXPECT_EQ(lKeyboard.key, 300);
  EXPECT_EQ(lKeyboard.flags, 0x01 | KEYBOARD_KEY_WAITING);
}

}  // namespace

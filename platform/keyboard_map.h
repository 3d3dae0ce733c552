#pragma once
// The key map of the USB keyboards: Linux key codes to key values in the
// Brazilian ABNT2 layout. A value up to 255 is a Latin-1 character, above
// 255 a control code of the platform; -1 is no key.
#include "platform/usb_keyboard.h"

// Looks up the slot's last event code (`slot->code`). Modifier keys yield
// no key and set (`pressed`) or clear their bit in the slot's modifiers.
int KEYBOARD_MapKey(tpKbdSlot* slot, bool pressed);

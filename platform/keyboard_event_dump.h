#pragma once
// The keyboard event-dump tool: prints the key events an input device
// sends, batch by batch, for finding out what a keyboard or bar-code reader
// delivers. Its arguments are a program's: the device path is the first.
// Which character a key maps to is not printed (see usb_keyboard.h); the
// event codes are, as the tool is for.

// Returns 0 when there is no argument or once the device stops sending.
int KEYBOARD_EventDump(int argc, char** argv);

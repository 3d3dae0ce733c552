#pragma once
// USB keyboards (and bar-code readers that act as keyboards) through the
// Linux input-event interface.
//
// A discovery task (on the K7301 board after it loaded the USB keyboard
// driver, which that board's system does not load) looks every 2 s for
// keyboard event devices in
// "/dev/input/by-id/" ("/dev/input/" on the K7301 board, and when by-id
// cannot be listed), under the setting platform_root, and starts a reader
// thread per device, up to four at a time. A device read is a keyboard:
// named so by the system ("-kbd") or, for any other event device, one that
// reports letter keys. Each reader turns key events into key values with
// the ABNT2 key map (keyboard_map.h) and hands each value to the keyboard
// object (lKeyboard) and to the key callback.
//
// Debug lines (word 12 of ZAVTS4I; the command-line option
// "-dbg-keyboard-usb" turns it on) show devices and events, never which key
// was typed: keyboards type card numbers and passwords.
#include <linux/input.h>

#include <atomic>
#include <cstdint>

constexpr int KBD_SLOTS = 4;
constexpr int KBD_EVENTS_PER_READ = 64;
constexpr int KBD_EVENT_BYTES = static_cast<int>(sizeof(input_event));  // 24
constexpr int KBD_PATH_BYTES = 1024;
constexpr const char* KBD_FREE_PATH = "*********";

// Modifier bits of a slot.
enum KBD_Modifier : uint8_t {
  KBD_MOD_SHIFT = 0x02,
  KBD_MOD_CAPS_LOCK = 0x04,
  KBD_MOD_CONTROL = 0x08,
  KBD_MOD_ALT = 0x10,
  KBD_MOD_NUM_LOCK = 0x40,
};
// Lock-key state bits of a slot.
enum KBD_Lock : uint8_t {
  KBD_LOCK_NUM = 0x02,
  KBD_LOCK_CAPS = 0x04,
};

struct tpKbdSlot {
  input_event events[KBD_EVENTS_PER_READ] = {};
  int32_t code = 0;   // of the last event
  int32_t value = 0;
  int32_t type = 0;
  int32_t key = 0;    // the last key event's code
  int fd = -1;
  int eventSize = KBD_EVENT_BYTES;
  char path[KBD_PATH_BYTES] = {};
  char openPath[KBD_PATH_BYTES] = {};
  uint8_t lockState = 0;  // KBD_Lock bits
  uint32_t batches = 0;   // batches of events read
  int lastRead = 0;       // bytes of the last read
  std::atomic<bool> inUse{false};
  int32_t keyValue = 0;   // the current key value
  uint8_t modifiers = 0;  // KBD_Modifier bits
};

// The four slots. A slot's path and in-use flag are written by the
// discovery before its reader starts, and by the reader when it ends.
extern tpKbdSlot KBD_Slots[KBD_SLOTS];

// Called on a reader's thread with each key value; null when none.
using KBD_KeyCallback = void (*)(int key);
extern std::atomic<KBD_KeyCallback> KBD_KeyCallbackFn;

// The first call marks the module initialised and clears the key callback
// (0); later calls return at once with 1.
int ZAVT_Keyboard_Init();
// On the K7301 board, whose system does not load the USB keyboard driver by
// itself, runs "/bin/busybox modprobe usbhid" (one program with its
// arguments) and answers whether it succeeded; on any other board true at
// once. A failure prints "Erro..." and is logged at warning.
bool KEYBOARD_LoadDriver();
// The discovery task (HAL_TaskRoutine): loads the keyboard driver where the
// board needs it (the task ends when that fails), frees the slots, then runs
// a pass every 2 s for ever.
void* tkInitKeyboardUniversal(void* unused);
// One pass of the discovery: claims a free slot for each keyboard found
// that no slot reads, and starts its reader.
void KEYBOARD_DiscoveryPass();
// The reader of one slot (a detached thread); ends when its device fails
// and frees the slot.
void* tkKbd(void* slot);
// Handles the slot's last event, a key event.
void tratarTecla(tpKbdSlot* slot);

/*
 * Finds keyboard devices, reads their key events and passes on the mapped key values. One task
 * repeats a discovery pass that claims a slot of KBD_Slots for a device and starts a detached
 * thread on it; that thread blocks in read, hands key events to tratarTecla and frees the slot
 * when reading fails, so a later pass can pick the device up again. The atomic inUse flag passes
 * ownership of a slot between the two. ZAVT_Keyboard_Init clears the key callback on its first
 * call, so a callback has to be registered after it.
 */
#include "platform/usb_keyboard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "platform/fs_find.h"
#include "platform/keyboard_map.h"
#include "platform/machine_root.h"
#include "platform/os_delay.h"
#include "platform/program_runner.h"
#include "platform/system_identity.h"
#include "zavt/keyboard_object.h"
#include "zavt/log.h"
#include "zavt/switches.h"
#include "zavt/system.h"

tpKbdSlot KBD_Slots[KBD_SLOTS];
std::atomic<KBD_KeyCallback> KBD_KeyCallbackFn{nullptr};

namespace {

constexpr int32_t kInitialisedMarker = 0x55AA;
std::atomic<int32_t> g_initialised{0};

constexpr int kPassPauseMs = 2000;
constexpr int kAfterStartPauseMs = 1000;
constexpr int kFallbackAfterStartPauseMs = 50;
constexpr int kDebugPauseMs = 5000;
constexpr int kBatchPauseMs = 30;
constexpr int kAfterKeyPauseMs = 10;
constexpr int kNameBytes = 256;
const char* const kBoardWithoutById = "K7301";
const char* const kInputFolder = "/dev/input/";
const char* const kByIdFolder = "/dev/input/by-id/";
// The board whose system does not load the USB keyboard driver by itself;
// the task loads it before it looks for keyboards.
const char* const kBoardWithoutKeyboardDriver = "K7301";
const char* const kKeyboardDriverLoad[] = {"/bin/busybox", "modprobe", "usbhid"};

bool debugOn() {
  return ZAVTS4I.word[ZAVTS4I_DEBUG_KEYBOARD].load(std::memory_order_relaxed) != 0;
}

#define KBD_DEBUG(...) DEBUG_PRINT_WHEN(debugOn(), DEBUG_HEADER_FMT, __func__, __VA_ARGS__)

// Event types by name, for the debug lines.
const char* eventTypeName(int type) {
  switch (type) {
    case EV_SYN: return "EV_SYN";
    case EV_KEY: return "EV_KEY";
    case EV_REL: return "EV_REL";
    case EV_ABS: return "EV_ABS";
    case EV_MSC: return "EV_MSC";
    case EV_SW: return "EV_SW";
    case EV_LED: return "EV_LED";
    case EV_SND: return "EV_SND";
    case EV_REP: return "EV_REP";
    case EV_FF: return "EV_FF";
    case EV_PWR: return "EV_PWR";
    case EV_FF_STATUS: return "EV_FF_STATUS";
    default: return "EV_UNK";
  }
}

bool slotReads(const std::string& path) {
  for (const tpKbdSlot& slot : KBD_Slots)
    if (slot.inUse && path == slot.path) return true;
  return false;
}

// Bits are numbered from the lowest bit of byte 0: KEY_A, code 30, is bit 6 of byte 3.
bool testBit(const unsigned char* bits, int bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

// Whether the event device at `path` reports the keys of a keyboard (the
// letters A and Z); anything else (a mouse, a pipe) is not read.
bool reportsLetterKeys(const std::string& path) {
  // O_NONBLOCK keeps the probe from hanging the discovery pass, as opening a pipe without a writer
  // would otherwise wait for one.
  const int fd = ::open(vantor::platform::machinePath(path).c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // One bit per key code from 0 to KEY_MAX; the + 1 makes room for the last, partly used byte.
  unsigned char keys[KEY_MAX / 8 + 1] = {};
  const bool letters = ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0 &&
                       testBit(keys, KEY_A) && testBit(keys, KEY_Z);
  ::close(fd);
  return letters;
}

// Starts the reader of the first free slot on `path`; false when every slot
// is in use.
bool startReader(const std::string& path) {
  for (int i = 0; i < KBD_SLOTS; ++i) {
    tpKbdSlot& slot = KBD_Slots[i];
    bool expected = false;
    // The exchange tests and claims in one step, so a slot that is still being read is passed over
    // and a free one cannot be claimed twice.
    if (!slot.inUse.compare_exchange_strong(expected, true)) continue;
    KBD_DEBUG("MAPEANDO kbd[%d] %s", i, path.c_str());
    slot.eventSize = KBD_EVENT_BYTES;
    std::snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
    std::snprintf(slot.openPath, sizeof slot.openPath, "%s", slot.path);
    KBD_DEBUG("kbd[%d].name=%s", i, slot.path);
    pthread_t thread;
    // The slot is an element of the global array, so the pointer stays valid for as long as the
    // thread runs.
    if (pthread_create(&thread, nullptr, tkKbd, &slot) != 0) {
      slot.path[0] = '\0';
      slot.inUse = false;
      return false;
    }
    pthread_detach(thread);
    return true;
  }
  return false;
}

// One folder's keyboards: entries whose name says "-kbd" or "event".
// Returns false when the folder cannot be listed.
bool searchFolder(const char* folder, bool byId) {
  char name[FS_FIND_NAME_BYTES] = {};
  FS_FindFile* search = FS_FindFile_Init(vantor::platform::machinePath(folder).c_str(), name);
  if (search == nullptr) return false;
  do {
    const std::string entry = name;
    const bool named = entry.find("-kbd") != std::string::npos;
    // In a do-while, continue jumps to the condition, so the next entry is still fetched. Init has
    // already put the first entry in `name`.
    if (!named && entry.find("event") == std::string::npos) continue;
    KBD_DEBUG("DEV: %s", entry.c_str());
    // Kept without the platform root: the probe and the reader each apply machinePath when they
    // open it, and slotReads compares this same form.
    const std::string path = std::string(folder) + entry;
    if (slotReads(path)) {
      KBD_DEBUG("EM USO: %s", path.c_str());
      if (debugOn()) HAL_TaskDelayMs(kDebugPauseMs);
      continue;
    }
    // A "-kbd" name is taken at its word; other event devices are opened and asked for their keys.
    if (!named && !reportsLetterKeys(path)) continue;
    if (!startReader(path)) break;  // four keyboards are read already
    if (debugOn()) HAL_TaskDelayMs(kDebugPauseMs);
    HAL_TaskDelayMs(byId ? kAfterStartPauseMs : kFallbackAfterStartPauseMs);
  } while (FS_FindFile_Next(search) == 1);
  FS_FindFile_Close(search);
  return true;
}

// The lock keys follow their presses: each press of Caps Lock or Num Lock
// turns its state over.
void followLockKeys(tpKbdSlot* slot) {
  // Auto-repeat arrives as value 2 and is left out here, or holding the key down would flip the
  // lock again and again.
  if (slot->value != 1) return;
  if (slot->code == KEY_CAPSLOCK) {
    // The two fields number their bits differently: Caps Lock is 0x04 in both, but Num Lock is
    // 0x02 in lockState and 0x40 in modifiers, where 0x02 means Shift.
    slot->lockState ^= KBD_LOCK_CAPS;
    slot->modifiers ^= KBD_MOD_CAPS_LOCK;
    KBD_DEBUG("\t\tCapsLock:   %2X", slot->lockState);
  } else if (slot->code == KEY_NUMLOCK) {
    slot->lockState ^= KBD_LOCK_NUM;
    slot->modifiers ^= KBD_MOD_NUM_LOCK;
    KBD_DEBUG("\t\tNumberLock: %2X", slot->lockState);
  }
}

}  // namespace

int ZAVT_Keyboard_Init() {
  int32_t expected = 0;
  // When several threads call at once, the exchange lets one of them through; the rest get 1 and
  // leave the callback alone.
  if (!g_initialised.compare_exchange_strong(expected, kInitialisedMarker)) return 1;
  KBD_DEBUG("..");
  KBD_KeyCallbackFn = nullptr;
  return 0;
}

bool KEYBOARD_LoadDriver() {
  const char* model = HAL_GetModelName();
  if (std::strcmp(model, kBoardWithoutKeyboardDriver) != 0) return true;
  const std::vector<std::string> load(std::begin(kKeyboardDriverLoad), std::end(kKeyboardDriverLoad));
  const int status = HAL_OS_System(load);
  if (status == 0) return true;
  KBD_DEBUG("Erro...");
  LOGW("the USB keyboard driver did not load on the %s board (%s %s %s ended with %d): no keyboard is read",
       model, load[0].c_str(), load[1].c_str(), load[2].c_str(), status);
  return false;
}

void KEYBOARD_DiscoveryPass() {
  const char* model = HAL_GetModelName();
  const bool byId = std::strcmp(model, kBoardWithoutById) != 0;
  const char* folder = byId ? kByIdFolder : kInputFolder;
  KBD_DEBUG("\r\nPROCURANDO DISPOSITIVO. MODELO: %s: %s", model, folder);
  // The fallback runs when the by-id folder could not be listed. A by-id search that ran and found
  // no keyboard does not lead to it.
  if (!searchFolder(folder, byId) && byId) searchFolder(kInputFolder, false);
}

void* tkInitKeyboardUniversal(void*) {
  // Set before anything else, since every KBD_DEBUG line below tests this word.
  ZAVTS4I.word[ZAVTS4I_DEBUG_KEYBOARD] =
      ZAVT::sConsole::CommandLineContainArgument("-dbg-keyboard-usb") ? 1 : 0;
  KBD_DEBUG("Carregando modulos...");
  if (!KEYBOARD_LoadDriver()) return nullptr;
  // This has to happen before the first pass: clearing inUse under a running reader would let a
  // second one claim the same slot.
  for (tpKbdSlot& slot : KBD_Slots) {
    slot.inUse = false;
    std::snprintf(slot.path, sizeof slot.path, "%s", KBD_FREE_PATH);
    std::snprintf(slot.openPath, sizeof slot.openPath, "%s", KBD_FREE_PATH);
  }
  for (;;) {
    KEYBOARD_DiscoveryPass();
    HAL_TaskDelayMs(kPassPauseMs);
  }
}

void* tkKbd(void* arg) {
  auto* slot = static_cast<tpKbdSlot*>(arg);
  KBD_DEBUG("KBD DEV: %s", slot->openPath);
  // Opened without O_NONBLOCK, so read waits for events instead of returning at once.
  slot->fd = ::open(vantor::platform::machinePath(slot->openPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (slot->fd < 0) {
    // The path is cleared before the flag. Once inUse is false the discovery may claim the slot
    // and write a new path, which a later clear would wipe out.
    slot->path[0] = '\0';
    slot->inUse = false;
    return nullptr;
  }
  // When a query fails, "Unknown" stays in place. Passing one byte less than the buffer keeps its
  // final zero, so the text stays terminated even if the name fills the rest.
  char text[kNameBytes] = "Unknown";
  ioctl(slot->fd, EVIOCGNAME(sizeof text - 1), text);
  KBD_DEBUG("EVIOCGNAME: %s (%s)", text, slot->openPath);
  std::snprintf(text, sizeof text, "Unknown");
  ioctl(slot->fd, EVIOCGPHYS(sizeof text - 1), text);
  KBD_DEBUG("EVIOCGPHYS: %s (%s)", text, slot->openPath);
  unsigned char leds[1] = {};
  slot->lockState = 0;
  slot->modifiers = 0;
  // The lock state starts from the keyboard's own lights, because a lock may have been on before
  // this reader began; without an answer both locks count as off.
  if (ioctl(slot->fd, EVIOCGLED(sizeof leds), leds) >= 0) {
    if (testBit(leds, LED_NUML)) slot->lockState |= KBD_LOCK_NUM;
    if (testBit(leds, LED_CAPSL)) slot->lockState |= KBD_LOCK_CAPS;
  }
  KBD_DEBUG("LedState: %2X", slot->lockState);
  slot->inUse = true;

  for (;;) {
    std::memset(slot->events, 0, sizeof slot->events);
    const ssize_t n = ::read(slot->fd, slot->events, sizeof slot->events);
    slot->lastRead = static_cast<int>(n);
    // This covers an error (-1), end of file (0) and a partial event alike. Each ends the reader,
    // which is how an unplugged device gives its slot back.
    if (n < slot->eventSize) {
      KBD_DEBUG("\n\t\tKBD ERROR READ %d EXPECTED %d", static_cast<int>(n), slot->eventSize);
      break;
    }
    // One read may return several events: 72 bytes at 24 bytes each are three.
    const int count = static_cast<int>(n / slot->eventSize);
    for (int i = 0; i < count; ++i) {
      const input_event& ev = slot->events[i];
      slot->code = ev.code;
      slot->type = ev.type;
      slot->value = ev.value;
      // Other types, such as the EV_SYN that closes a group of events, still overwrite code, type
      // and value in the slot; tratarTecla therefore keeps the last key code separately in `key`.
      if (ev.type == EV_KEY) tratarTecla(slot);
    }
    ++slot->batches;
    HAL_TaskDelayMs(kBatchPauseMs);
  }
  ::close(slot->fd);
  slot->fd = -1;
  slot->path[0] = '\0';
  slot->inUse = false;
  return nullptr;
}

void tratarTecla(tpKbdSlot* slot) {
  if (slot == nullptr || slot->type != EV_KEY) return;
  // The event's code and the key are left out: they tell what was typed.
  KBD_DEBUG("\n\t\tCOUNTER: %d\n\t\tEVT TYPE: %s\n\t\tev.type=0x%02X\n\t\tev.value=0x%08X",
            slot->batches, eventTypeName(slot->type), slot->type, slot->value);
  // Value 1 is a press, 2 an auto-repeat and 0 a release. Presses and repeats both deliver a key
  // value, so a held key repeats for the receivers too.
  if (slot->value == 1 || slot->value == 2) {
    // Runs before the mapping, so KEYBOARD_MapKey is given the slot with the new lock state.
    followLockKeys(slot);
    const int key = KEYBOARD_MapKey(slot, true);
    if (key > 0) {
      slot->keyValue = key;
      KBD_DEBUG("\n\t\tSENDKEY[1]");
      KEYBOARD_Deliver(key);
      // Read once into a local: the callback may be changed by another thread between the null
      // test and the call.
      KBD_KeyCallback callback = KBD_KeyCallbackFn;
      if (callback != nullptr) callback(key);
      HAL_TaskDelayMs(kAfterKeyPauseMs);
    }
  } else if (slot->value == 0) {
    // A release is mapped as well, but its value goes no further than the debug line.
    if (KEYBOARD_MapKey(slot, false) > 0) KBD_DEBUG("\n\t\tSENDKEY[0]");
  }
  slot->key = slot->code;
}

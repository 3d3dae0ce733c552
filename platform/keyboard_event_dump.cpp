/*
 * Prints the key events of the input device named by the first argument, one batch per read. Each
 * key event also goes through KEYBOARD_MapKey with one slot kept for the whole run, so a modifier
 * pressed in one batch still counts in later ones. The loop ends when a read yields less than one
 * whole event.
 */
#include "platform/keyboard_event_dump.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/keyboard_map.h"
#include "platform/usb_keyboard.h"

namespace {
constexpr int kExitingCode = 9;
constexpr int kNameBytes = 256;
// The first event of a batch with this value is a scan code, not a key.
constexpr int kScanCodeValue = 32;
}  // namespace

int KEYBOARD_EventDump(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    std::printf("Please specify (on the command line) the path to the dev event interface device\n");
    return 0;
  }
  if (::geteuid() != 0) std::printf("You are not root! This may not work...\n");
  const char* path = argv[1];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::printf("%s is not a vaild device.\n", path);
  char name[kNameBytes] = "Unknown";
  // One byte less than the buffer is offered, so the last one stays zero and terminates the name.
  if (fd >= 0) ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
  std::printf("Reading From : %s (%s)\n", path, name);

  static tpKbdSlot scratch;  // the modifiers of the map lookups
  input_event events[KBD_EVENTS_PER_READ];
  for (int batch = 1;; ++batch) {
    // A failed open counts as -1 here and leaves through the same exit as a failed read.
    const ssize_t n = fd >= 0 ? ::read(fd, events, sizeof events) : -1;
    if (n < KBD_EVENT_BYTES) {
      std::perror("read()");
      std::printf("\nexiting...(%d)\n", kExitingCode);
      if (fd >= 0) ::close(fd);
      return 0;
    }
    std::printf("\nEVENTO: %d", batch);
    const int count = static_cast<int>(n / KBD_EVENT_BYTES);
    for (int i = 0; i < count; ++i) {
      const input_event& ev = events[i];
      if (ev.type != EV_KEY) continue;
      std::printf("\n[%02d]\t.value=%04X\t.code=%04X\t.type=%08X", i, static_cast<unsigned>(ev.value),
                  ev.code, ev.type);
      scratch.code = ev.code;
      // Autorepeat events have value 2 and count as pressed, so a held modifier keeps its bit.
      const int key = KEYBOARD_MapKey(&scratch, ev.value != 0);
      if (ev.value == 1 && key > 0) std::printf("\n[KEY] mapeada");
    }
    std::printf("\n");
    if (count >= 2 && events[0].value != kScanCodeValue && events[1].type == EV_KEY &&
        events[1].value == 1)
      std::printf("CODE [%d]\n", events[1].code);
    std::fflush(stdout);
  }
}

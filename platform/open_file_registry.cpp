/*
 * Tracks open streams in a fixed table behind one semaphore, whose u_SM_Take answers 0 when the
 * lock was obtained. FS_fopen2 upper-cases the name, takes the lock, turns away a conflicting open
 * and fills the first free slot; while the table is full it releases the lock, pauses and starts
 * over. The closing functions look a slot up by stream or name and hand it to closeSlotLocked,
 * which lowers the count, wipes the slot and closes the stream. Helpers given the registry expect
 * the lock to be held already, except takeForOpenOrExit, which takes it.
 */
#include "platform/open_file_registry.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/debug_printer.h"
#include "platform/fs_streams.h"
#include "platform/os_delay.h"
#include "zavt/log.h"
#include "zavt/platform_state.h"
#include "zavt/switches.h"
#include "zavt/system.h"
#include "zavt/u_semaphore.h"

namespace {

// How long (ms) each operation waits for the registry lock.
constexpr int kOpenLockWaitMs = 10000;
constexpr int kCloseLockWaitMs = 120000;
constexpr int kInUseLockWaitMs = 60000;
constexpr int kLookupLockWaitMs = 10000;
// A full registry is searched again every 100 ms; from the 81st failed
// search the platform status says so, after the 100th the process ends.
constexpr int kFullRetryPauseMs = 100;
constexpr int kFullSearchesBeforeStatus = 81;
// The first search needs no pause, so the status changes after 80 pauses (about 8 s) and the
// process ends after 99 (about 9.9 s), plus any time spent waiting for the lock.
constexpr int kFullSearchesBeforeExit = 100;

struct FileSlot {
  char name[FS_MAX_REGISTERED_NAME + 1];  // upper-cased; empty: the slot is free
  char mode[4];
  FILE* stream;
};

// Created on first use and never destroyed, so a file closed during process
// exit still finds it.
struct FileRegistry {
  u_SM_HANDLE lock = u_SM_Create();
  // State below is guarded by `lock`.
  FileSlot slots[FS_MAX_OPEN_FILES] = {};
  // Raised only once an open has succeeded and lowered in closeSlotLocked, so a failed open leaves
  // it unchanged.
  int32_t count = 0;
};

FileRegistry& fileRegistry() {
  static auto* r = new FileRegistry();
  return *r;
}

bool filesDebugOn() {
  // Relaxed order is enough: the word only decides whether to print and guards no other data.
  return ZAVTS4I.word[ZAVTS4I_DEBUG_FILES].load(std::memory_order_relaxed) != 0;
}

#define FILES_DEBUG(...) DEBUG_PRINT_WHEN(filesDebugOn(), DEBUG_HEADER_FMT, __func__, __VA_ARGS__)

// Cuts at the length a slot can keep, so a lookup key equals the stored name even for a longer
// path; names that agree in their first 511 characters, case aside, share one key.
std::string registeredName(const char* name) {
  std::string upper(name, strnlen(name, FS_MAX_REGISTERED_NAME));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The index of the slot holding `name` (and `mode`, unless null), or -1.
// Under the lock.
int findSlotByName(const FileRegistry& r, const std::string& name, const char* mode) {
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i) {
    const FileSlot& s = r.slots[i];
    if (s.name[0] != '\0' && name == s.name && (mode == nullptr || std::strcmp(mode, s.mode) == 0))
      return i;
  }
  return -1;
}

// The index of the slot holding `stream`, or -1. Under the lock.
int findSlotByStream(const FileRegistry& r, const FILE* stream) {
  // A null stream must not match, since wiped slots hold null as well.
  if (stream == nullptr) return -1;
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i)
    if (r.slots[i].name[0] != '\0' && r.slots[i].stream == stream) return i;
  return -1;
}

int firstFreeSlot(const FileRegistry& r) {
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i)
    if (r.slots[i].name[0] == '\0') return i;
  return -1;
}

// Under the lock.
void showOpenFilesLocked(const FileRegistry& r) {
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "FS_Show_Open_Files", __LINE__);
  DEBUG_Printf("FOPEN COUNT: %d", r.count);
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i) {
    if (r.slots[i].name[0] == '\0') continue;
    // The printed index counts from 0, while callers get slot numbers from 1: [000] here is the
    // slot FS_FileInUse answers as 1.
    std::fprintf(stdout, "\r\n\t[%03d]=%s", i, r.slots[i].name);
    std::fflush(stdout);
  }
  std::fprintf(stdout, "\r\n\t");
  std::fflush(stdout);
}

void showOpenFilesIfDebug(const FileRegistry& r) {
  if (filesDebugOn()) showOpenFilesLocked(r);
}

// Frees slot `i` and closes its stream. Under the lock.
void closeSlotLocked(FileRegistry& r, int i) {
  FileSlot& s = r.slots[i];
  --r.count;
  FILES_DEBUG("\t\t\tFOPEN COUNT: %d\r\n\t\t\tfname: %s", r.count, s.name);
  // The stream is copied out because the next step wipes the slot; the debug line above needs the
  // name and so comes before both. Only this local copy is passed on, so a caller's own pointer is
  // not nulled here.
  FILE* stream = s.stream;
  s = FileSlot{};
  _FS_fclose_internal(&stream);
  showOpenFilesIfDebug(r);
}

// Takes the lock for an open, or ends the process: an open that cannot
// register its file must not go on as if it had.
void takeForOpenOrExit(FileRegistry& r, const char* name) {
  // FS_fopen2 goes on as the holder of the lock once this returns.
  if (u_SM_Take(r.lock, kOpenLockWaitMs) == 0) return;
  FILES_DEBUG("FN: %s\r\n\tSM ERROR: Busy", "FS_fopen2");
  LOGE("the open-file registry stayed locked for %d ms while opening %s; ending the process",
       kOpenLockWaitMs, vantor::log::Excerpt(name).c_str());
  ZAVT::sSystem::Exit(FS_EXIT_REGISTRY_BUSY, "FS_fopen2", true);
}

}  // namespace

int FS_fopen_Init() {
  FILES_DEBUG("...");
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kOpenLockWaitMs) != 0) {
    LOGW("the open-file registry stayed locked for %d ms; it was not emptied", kOpenLockWaitMs);
    return 0;
  }
  // This forgets the streams without closing them, so it belongs before the first open; a stream
  // still open would afterwards count as unregistered.
  for (FileSlot& s : r.slots) s = FileSlot{};
  r.count = 0;
  u_SM_Release(r.lock);
  return 0;
}

FILE* FS_fopen2(const char* name, const char* mode, int share) {
  if (name == nullptr || mode == nullptr) return nullptr;
  FileRegistry& r = fileRegistry();
  const std::string upper = registeredName(name);
  // Only the exact mode "r" is exempt: "rb" and "r+" are still checked for a second open. Of
  // `share` only bit 0 counts, so 3 shares and 2 does not.
  const bool mayShare = (share & 1) != 0 || std::strcmp(mode, "r") == 0;
  takeForOpenOrExit(r, name);
  for (int failedSearches = 0;;) {
    // Searched again on each pass, because another thread may have opened the same name while the
    // lock was released for the pause.
    if (!mayShare && findSlotByName(r, upper, mode) >= 0) {
      FILES_DEBUG("\t\t\tFILE: %s MODE: %s\r\n\t\t\tALREADY OPEN  RETURN NULL POINTER", name, mode);
      u_SM_Release(r.lock);
      return nullptr;
    }
    const int i = firstFreeSlot(r);
    if (i >= 0) {
      FileSlot& s = r.slots[i];
      std::snprintf(s.name, sizeof s.name, "%s", upper.c_str());
      std::snprintf(s.mode, sizeof s.mode, "%s", mode);
      // The file is opened under the caller's spelling; the upper-cased form serves only as the
      // registry key, as file names can be case-sensitive.
      s.stream = _FS_fopen(name, mode);
      FILE* stream = s.stream;
      if (stream != nullptr) {
        ++r.count;
        FILES_DEBUG("\t\t\tfname: %s MODE: %s\r\n\t\t\tOPEN SUCCESS", name, mode);
      } else {
        FILES_DEBUG("\t\t\tFOPEN COUNT: %d\r\n\t\t\tfname: %s\r\n\tNOT EXIST", r.count, name);
        // The name was entered before the open, so a failure has to wipe it or the slot would stay
        // taken without a stream.
        s = FileSlot{};
      }
      showOpenFilesIfDebug(r);
      u_SM_Release(r.lock);
      return stream;
    }
    ++failedSearches;
    if (failedSearches >= kFullSearchesBeforeStatus) ZAVTS4.status = ZAVTS4_STATUS_FILES_FULL;
    if (failedSearches >= kFullSearchesBeforeExit) {
      showOpenFilesLocked(r);
      DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "FS_fopen2", __LINE__);
      DEBUG_Printf("ERRO: NAO E POSSIVEL ABRIR MAIS ARQUIVOS");
      LOGE("all %d slots of the open-file registry stayed taken while opening %s; ending the "
           "process",
           FS_MAX_OPEN_FILES, vantor::log::Excerpt(name).c_str());
      // Closing a file takes this lock, so it is given back before the process starts to end.
      u_SM_Release(r.lock);
      ZAVT::sSystem::Exit(FS_EXIT_REGISTRY_FULL, "FS_fopen2", true);
    }
    // Slots are freed only under the lock, so holding it through the pause would keep other
    // threads from closing anything.
    u_SM_Release(r.lock);
    HAL_TaskDelayMs(kFullRetryPauseMs);
    takeForOpenOrExit(r, name);
  }
}

FILE* FS_fopen(const char* name, const char* mode) { return FS_fopen2(name, mode, 0); }
FILE* FS_fopen_Shared(const char* name, const char* mode) { return FS_fopen2(name, mode, 1); }

int FS_fclose_internal(FILE** stream) {
  if (stream == nullptr || *stream == nullptr) return 0;
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kCloseLockWaitMs) != 0) {
    FILES_DEBUG("\t\tSM ERROR: Busy");
    LOGW("the open-file registry stayed locked for %d ms; a file stays open", kCloseLockWaitMs);
    return 0;
  }
  const int i = findSlotByStream(r, *stream);
  if (i >= 0) {
    closeSlotLocked(r, i);
    *stream = nullptr;
    u_SM_Release(r.lock);
    return 0;
  }
  FILES_DEBUG("FCLOSE ERROR: %04lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*stream)));
  // An unregistered stream has no slot to protect, so the error report and the close run without
  // the lock.
  u_SM_Release(r.lock);
  ZAVTS4_MSG_FS_Error("FS_fclose_internal", __LINE__);
  // Not ours, but still open: leaving it open would only leak it.
  _FS_fclose_internal(stream);
  return 0;
}

int FS_fclose_ByName(const char* name) {
  if (name == nullptr) return 0;
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kCloseLockWaitMs) != 0) {
    FILES_DEBUG("\t\tSM ERROR: Busy");
    LOGW("the open-file registry stayed locked for %d ms; %s stays open", kCloseLockWaitMs,
         vantor::log::Excerpt(name).c_str());
    return 0;
  }
  const int i = findSlotByName(r, registeredName(name), nullptr);
  // A shared name can fill several slots; one call closes only the lowest-numbered of them.
  if (i >= 0 && r.slots[i].stream != nullptr) closeSlotLocked(r, i);
  u_SM_Release(r.lock);
  return 0;
}

int FS_CloseAllFiles() {
  FILES_DEBUG("CLOSE ALL FILES");
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kCloseLockWaitMs) != 0) {
    FILES_DEBUG("\t\tSM ERROR: Busy");
    LOGW("the open-file registry stayed locked for %d ms; its files stay open", kCloseLockWaitMs);
    return 0;
  }
  // The lock is held across the whole loop, so no open can slip into a slot already emptied.
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i)
    if (r.slots[i].name[0] != '\0') closeSlotLocked(r, i);
  u_SM_Release(r.lock);
  return 0;
}

int FS_FileInUse(const char* name) {
  if (name == nullptr) return 0;
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kInUseLockWaitMs) != 0) {
    FILES_DEBUG("FN: %s\r\n\tSM ERROR: Busy", name);
    // A lock timeout also answers 0, so 0 does not prove that the file is closed.
    return 0;
  }
  const int i = findSlotByName(r, registeredName(name), nullptr);
  u_SM_Release(r.lock);
  // Turns -1 into 0 for none and index 0 into slot 1.
  return i + 1;
}

// These two read the slots under the lock as well: a slot read while
// another thread fills or frees it could pair one file's name with another's
// stream.
int FS_FileSlotOf(FILE* stream) {
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kLookupLockWaitMs) != 0) return 0;
  const int i = findSlotByStream(r, stream);
  u_SM_Release(r.lock);
  return i + 1;
}

int FS_GetOpenFileName(FILE* stream, char* buffer) {
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kLookupLockWaitMs) != 0) return 0;
  const int i = findSlotByStream(r, stream);
  // Copies the whole 512-byte field whatever the name's length, so a buffer sized to the expected
  // name would be overrun.
  if (i >= 0 && buffer != nullptr) std::memcpy(buffer, r.slots[i].name, sizeof r.slots[i].name);
  u_SM_Release(r.lock);
  return i + 1;
}

void FS_Show_Open_Files() {
  FileRegistry& r = fileRegistry();
  if (u_SM_Take(r.lock, kLookupLockWaitMs) != 0) return;
  showOpenFilesLocked(r);
  u_SM_Release(r.lock);
}

void FS_Show_Open_Files_If(int force) {
  if (force != 0 || filesDebugOn()) FS_Show_Open_Files();
}

#undef FILES_DEBUG

/*
 * Walks a folder one entry at a time over the system's directory stream. FS_FindFile_Init maps the
 * name, opens the folder and reads the first entry; FS_FindFile_Next reads on, and
 * FS_FindFile_Close must end each search to release the stream and the handle.
 */
#include "platform/fs_find.h"

#include <dirent.h>

#include <cstring>

#include "platform/debug_printer.h"
#include "platform/fs_target_name.h"
#include "zavt/switches.h"

// The search owns `folder`; `nameBuffer` belongs to the caller and must outlive the search. `last`
// points into the directory stream's own storage, so it is good until the next read or the close.
struct FS_FindFile {
  DIR* folder = nullptr;
  dirent* last = nullptr;
  char* nameBuffer = nullptr;
};

namespace {

bool findDebugOn() { return ZAVTS4I.word[ZAVTS4I_DEBUG_FIND].load(std::memory_order_relaxed) != 0; }

#define FIND_DEBUG(...) DEBUG_PRINT_WHEN(findDebugOn(), DEBUG_HEADER_FMT, __func__, __VA_ARGS__)

// Reads the next entry into the caller's buffer; false at the end.
bool readEntry(FS_FindFile& search) {
  search.last = ::readdir(search.folder);
  // At the end the buffer keeps the previous name, so callers must go by the return value.
  if (search.last == nullptr) return false;
  std::snprintf(search.nameBuffer, FS_FIND_NAME_BYTES, "%s", search.last->d_name);
  return true;
}

}  // namespace

FS_FindFile* FS_FindFile_Init(const char* name, char* nameBuffer) {
  if (nameBuffer == nullptr) return nullptr;
  char path[FS_MAX_PATH + 1];
  if (ZAV_FS_GetFullTargetName(name, path) != 0 || std::strlen(path) > FS_FIND_MAX_PATH)
    return nullptr;
  FIND_DEBUG("\r\n\tpath: %s\r\n\tfname: %s", path, name);
  FIND_DEBUG("\r\n\tpath2: %s", path);
  auto* search = new FS_FindFile;
  search->nameBuffer = nameBuffer;
  search->folder = ::opendir(path);
  // The handle is freed here because the caller gets null and has nothing to close.
  if (search->folder == nullptr) {
    FIND_DEBUG("\r\n\tNAO FOI POSSIVEL ABRIR A PASTA: %s", path);
    delete search;
    return nullptr;
  }
  FIND_DEBUG("\r\n\tPASTA ABERTA: %s", path);
  // An empty listing is no failure: the search is still returned, with the buffer untouched.
  if (readEntry(*search)) FIND_DEBUG("\r\n\tARQUIVO ENCONTRADO: %s", nameBuffer);
  return search;
}

int FS_FindFile_Next(FS_FindFile* search) {
  if (search == nullptr || search->folder == nullptr) return 0;
  return readEntry(*search) ? 1 : 0;
}

int FS_FindFile_Close(FS_FindFile* search) {
  if (search == nullptr) return 0;
  if (search->folder != nullptr) ::closedir(search->folder);
  delete search;
  return 0;
}

#undef FIND_DEBUG

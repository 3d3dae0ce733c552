/*
 * Opens and closes C streams by drive-letter name and passes reads, writes and seeks through to
 * the C library. _FS_fopen maps the name and, for two update modes, falls back to createZeroFile
 * when the open fails, so that callers get a zero-filled record file. The wrappers do not check
 * their stream, which must be open.
 */
#include "platform/fs_streams.h"

#include <cerrno>
#include <cstring>

#include "platform/debug_printer.h"
#include "platform/fs_target_name.h"
#include "zavt/log.h"
#include "zavt/switches.h"

namespace {

bool streamDebugOn() { return ZAVTS4I.word[ZAVTS4I_DEBUG_FS].load(std::memory_order_relaxed) != 0; }

// Writes a new file of zeros at `path` and opens it for update.
FILE* createZeroFile(const char* path) {
  FILE* created = std::fopen(path, "w");
  if (created == nullptr) {
    LOGW("cannot create %s: %s", path, std::strerror(errno));
    return nullptr;
  }
  const char zeros[FS_NEW_FILE_ZERO_BYTES] = {};
  const bool written = std::fwrite(zeros, 1, sizeof zeros, created) == sizeof zeros;
  // The close runs first so the stream is released even after a short write. Its result counts
  // too: 128 bytes normally sit in the stream's buffer, and a full disk may show up only when they
  // are flushed here.
  if (std::fclose(created) != 0 || !written) {
    LOGW("cannot write %s: %s", path, std::strerror(errno));
    return nullptr;
  }
  // Opened for update at position 0, so the caller can read the zeros or overwrite them in place.
  return std::fopen(path, "rb+");
}

}  // namespace

FILE* _FS_fopen(const char* name, const char* mode) {
  char path[FS_MAX_PATH + 1];
  if (mode == nullptr || ZAV_FS_GetFullTargetName(name, path) != 0) return nullptr;
  DEBUG_PRINT_WHEN(streamDebugOn(), DEBUG_HEADER_FMT, __func__, "\t\tfilename: %s mode: %s", name,
                   mode);
  DEBUG_PRINT_WHEN(streamDebugOn(), DEBUG_HEADER_FMT, __func__, "\t\tABRINDO: %s\n", path);
  FILE* stream = std::fopen(path, mode);
  // The modes are compared as exact text: "r+b" or "r" gets null for a missing file, while "rb+"
  // gets a new one.
  if (stream == nullptr && (std::strcmp(mode, "a+") == 0 || std::strcmp(mode, "rb+") == 0))
    stream = createZeroFile(path);
  return stream;
}

int _FS_fclose_internal(FILE** stream) {
  if (stream == nullptr) return -1;
  // The pointer is cleared afterwards, so a second call with the same variable closes nothing.
  if (*stream != nullptr) std::fclose(*stream);
  *stream = nullptr;
  return -1;
}

size_t FS_fread(void* buffer, size_t size, size_t count, FILE* stream) {
  return std::fread(buffer, size, count, stream);
}
size_t FS_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return std::fwrite(data, size, count, stream);
}
int FS_fseek(FILE* stream, int32_t offset, int origin) { return std::fseek(stream, offset, origin); }
int FS_fputs(const char* text, FILE* stream) { return std::fputs(text, stream); }
char* FS_fgets(char* buffer, int size, FILE* stream) { return std::fgets(buffer, size, stream); }
int FS_fgetc(FILE* stream) { return std::fgetc(stream); }
int FS_fputc(int character, FILE* stream) { return std::fputc(character, stream); }
long FS_ftell(FILE* stream) { return std::ftell(stream); }
int FS_fflush(FILE* stream) { return std::fflush(stream); }

// A position of 3000000000 is stored as -1294967296; casting it back to uint32_t gives the
// position again.
int FS_fgetpos(FILE* stream, int32_t* position) {
  if (position != nullptr)
    *position = static_cast<int32_t>(static_cast<uint32_t>(::ftello(stream)));
  return 0;
}

// A file of 128 bytes answers 129. A stream that cannot seek makes ftell answer -1, which comes
// out as 0.
int32_t FS_GetFileSize(FILE* stream) {
  const long saved = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  const long end = std::ftell(stream);
  std::fseek(stream, saved, SEEK_SET);
  return static_cast<int32_t>(end + 1);
}

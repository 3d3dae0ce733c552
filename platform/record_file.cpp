/*
 * Reads, writes and searches fixed-size records at computed offsets. Reading and writing use a
 * stream the caller has opened, while the search opens and closes its own. The search counts from
 * 1, so its number is one above the index that the other two take.
 */
#include "platform/record_file.h"

#include <cstring>
#include <vector>

#include "platform/open_file_registry.h"

namespace {

long recordOffset(uint32_t index, uint32_t size) {
  // With 31 data bytes, record 2 starts at 512 + 2 * 32 = 576.
  return FS_RECORD_HEADER_BYTES + static_cast<long>(index) * (static_cast<long>(size) + 1);
}

}  // namespace

FILE* FS_RecordFileOpen(const char* name, char mode) {
  if (mode == 'r') return FS_fopen(name, "r");
  if (mode != 'w') return nullptr;
  // Opening with "w" would empty an existing file, so it is tried only after "r" fails. The final
  // "rb+" needs the file to exist.
  FILE* existing = FS_fopen(name, "r");
  if (existing == nullptr) existing = FS_fopen(name, "w");
  FS_fclose_internal(&existing);
  return FS_fopen(name, "rb+");
}

int FS_RecordRead(FILE* stream, uint32_t index, uint32_t size, void* buffer) {
  int result = FS_RECORD_OK;
  uint8_t flag = 0;
  // The seek also meets C's rule that an update stream is repositioned between writing and
  // reading.
  if (std::fseek(stream, recordOffset(index, size), SEEK_SET) != 0) {
    result = FS_RECORD_SEEK_FAILED;
  } else if (std::fread(&flag, 1, 1, stream) != 1 || std::fread(buffer, 1, size, stream) != size) {
    result = FS_RECORD_IO_FAILED;
  } else if (flag != FS_RECORD_IN_USE_FLAG) {
    result = flag != 0 ? flag : FS_RECORD_FREE_ZERO_FLAG;
  }
  if (result != FS_RECORD_OK) std::memset(buffer, 0, size);
  return result;
}

int FS_RecordWrite(FILE* stream, uint32_t index, uint32_t size, void* data, uint8_t flag) {
  int result = FS_RECORD_OK;
  if (std::fseek(stream, recordOffset(index, size), SEEK_SET) != 0)
    result = FS_RECORD_SEEK_FAILED;
  else if (std::fwrite(&flag, 1, 1, stream) != 1 || std::fwrite(data, 1, size, stream) != size)
    result = FS_RECORD_IO_FAILED;
  // The caller's own data is wiped, so a retry needs a separate copy.
  if (result != FS_RECORD_OK) std::memset(data, 0, size);
  return result;
}

int FS_RecordFindFree(const char* name, uint32_t* number, uint32_t size, uint32_t max) {
  *number = 0;
  FILE* stream = FS_RecordFileOpen(name, 'r');
  if (stream == nullptr) return FS_RECORD_FILE_FAILED;
  if (std::fseek(stream, FS_RECORD_HEADER_BYTES, SEEK_SET) != 0) {
    FS_fclose_internal(&stream);
    return FS_RECORD_FILE_FAILED;
  }
  std::vector<uint8_t> record(static_cast<size_t>(size) + 1);
  int result = FS_RECORD_ALL_IN_USE;
  for (uint32_t i = 0; i < max; ++i) {
    // Each read moves on by one whole record, so the single seek above is enough. If three records
    // are in use and the file ends there, the fourth read falls short and the number is 4.
    if (std::fread(record.data(), 1, record.size(), stream) != record.size() ||
        record[0] != FS_RECORD_IN_USE_FLAG) {
      *number = i + 1;
      result = FS_RECORD_OK;
      break;
    }
  }
  FS_fclose_internal(&stream);
  return result;
}

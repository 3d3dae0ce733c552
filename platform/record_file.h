#pragma once
// Files of fixed-size records, opened through the open-file registry.
//
// A record file starts with a header area of FS_RECORD_HEADER_BYTES that
// these functions never write; then come the records, each one flag byte and
// the record's n data bytes: record i (from 0) starts at byte
// FS_RECORD_HEADER_BYTES + i * (n + 1). A flag of FS_RECORD_IN_USE_FLAG marks
// a record in use, any other value a free one.
#include <cstdint>
#include <cstdio>

constexpr long FS_RECORD_HEADER_BYTES = 512;
constexpr uint8_t FS_RECORD_IN_USE_FLAG = 0xAA;

// Results of the record functions.
constexpr int FS_RECORD_OK = 0;
constexpr int FS_RECORD_IO_FAILED = 5;    // a read or a write failed
constexpr int FS_RECORD_SEEK_FAILED = 6;  // the record's place could not be reached
// FS_RecordFindFree only.
constexpr int FS_RECORD_FILE_FAILED = 5;  // the file cannot be opened or positioned
constexpr int FS_RECORD_ALL_IN_USE = 6;   // no free record below the maximum
// FS_RecordRead of a free record whose flag byte is 0, which would otherwise
// read as FS_RECORD_OK; free records with any other flag answer the flag.
constexpr int FS_RECORD_FREE_ZERO_FLAG = 0x100;

// Opens a record file: 'r' for reading (FS_fopen "r"); 'w' for update
// ("rb+"), creating an empty file first when there is none. Null for any
// other mode or when the open fails.
FILE* FS_RecordFileOpen(const char* name, char mode);

// Reads record `index` of `size` data bytes into `buffer`: FS_RECORD_OK when
// it is in use. Otherwise the buffer is cleared and the answer is
// FS_RECORD_SEEK_FAILED, FS_RECORD_IO_FAILED, or for a free record its flag
// byte (FS_RECORD_FREE_ZERO_FLAG for a flag of 0).
int FS_RecordRead(FILE* stream, uint32_t index, uint32_t size, void* buffer);

// Writes record `index`: the flag byte `flag` and `size` bytes of `data`.
// FS_RECORD_OK; FS_RECORD_SEEK_FAILED or FS_RECORD_IO_FAILED on failure, and
// then `data` is cleared.
int FS_RecordWrite(FILE* stream, uint32_t index, uint32_t size, void* data, uint8_t flag);

// Finds the first free record among the first `max` records of `name`:
// FS_RECORD_OK with *number set to it, counted from 1 (a record past the end
// of the file counts as free). FS_RECORD_ALL_IN_USE when all `max` are in
// use, FS_RECORD_FILE_FAILED when the file cannot be opened or positioned.
int FS_RecordFindFree(const char* name, uint32_t* number, uint32_t size, uint32_t max);

#pragma once
// The file-system layer's own open and close of drive-letter names (the
// open-file registry calls them; other code opens through the registry), and
// thin wrappers of the C stream functions.
#include <cstdint>
#include <cstdio>

// Bytes of zeros a record file starts with when the layer has to create it.
constexpr int FS_NEW_FILE_ZERO_BYTES = 128;

// Maps `name` (fs_target_name.h) and opens the path with `mode`. Modes "a+"
// and "rb+" that cannot open the path create it as a file of
// FS_NEW_FILE_ZERO_BYTES zero bytes and open that with "rb+". The stream, or
// null when the name does not map or the open fails.
FILE* _FS_fopen(const char* name, const char* mode);
// Closes *stream when it holds one and sets it to null. Answers -1 always.
int _FS_fclose_internal(FILE** stream);

size_t FS_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t FS_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int FS_fseek(FILE* stream, int32_t offset, int origin);
int FS_fputs(const char* text, FILE* stream);
char* FS_fgets(char* buffer, int size, FILE* stream);
int FS_fgetc(FILE* stream);
int FS_fputc(int character, FILE* stream);
long FS_ftell(FILE* stream);
int FS_fflush(FILE* stream);
// Stores the low 32 bits of the stream's position in *position; answers 0.
int FS_fgetpos(FILE* stream, int32_t* position);

// The file's length plus one (an empty file answers 1), read by seeking to
// its end and back: callers of the boards count it that way.
int32_t FS_GetFileSize(FILE* stream);

#pragma once
// The open-file registry: every file of the platform layer is opened and
// closed through it, at most FS_MAX_OPEN_FILES at a time.
//
// It keeps one name from being opened twice for writing, closes a file by
// its name or every file at once (before a restart), and tells the
// file-system layer which name a stream was opened with. Names are kept
// upper-cased, so "s:X.TXT" and "S:x.txt" are one entry. Slots are numbered
// 1 to FS_MAX_OPEN_FILES towards callers; 0 means none.
//
// One lock (a utility-library semaphore) guards every slot and the count. It
// is held from a lookup to the open or close that follows it, never while
// waiting for a free slot. A process that keeps all slots busy for 100
// attempts, 100 ms apart, ends with status -6: it would otherwise lose what
// it meant to write without knowing.
#include <cstdint>
#include <cstdio>

constexpr int FS_MAX_OPEN_FILES = 50;
// Longest name a slot keeps (a longer one is cut).
constexpr int FS_MAX_REGISTERED_NAME = 511;
// Exit status of a process whose registry lock stays taken for 10 s at an
// open, and of one whose registry stays full.
constexpr int FS_EXIT_REGISTRY_BUSY = -8;
constexpr int FS_EXIT_REGISTRY_FULL = -6;

// Empties every slot. Called once at start by FS_Init. Returns 0.
int FS_fopen_Init();

// Registers `name` and opens it with `mode` (_FS_fopen, fs_streams.h). Unless
// the mode is "r", a name already open with the same mode is refused (null),
// except when bit 0 of `share` is set. The stream, or null.
FILE* FS_fopen2(const char* name, const char* mode, int share);
// FS_fopen2 without and with sharing.
FILE* FS_fopen(const char* name, const char* mode);
FILE* FS_fopen_Shared(const char* name, const char* mode);

// Closes *stream and sets it to null. A stream the registry does not hold is
// reported as a file-system error and closed all the same. When the lock
// stays taken for 120 s the file stays open. Answers 0.
int FS_fclose_internal(FILE** stream);
// Closes the file registered under `name` in any mode; nothing when none is.
// Answers 0.
int FS_fclose_ByName(const char* name);
// Closes every registered file. Answers 0.
int FS_CloseAllFiles();

// The slot (1 to FS_MAX_OPEN_FILES) holding `name` in any mode, or 0.
int FS_FileInUse(const char* name);
// The slot holding `stream`, or 0.
int FS_FileSlotOf(FILE* stream);
// Copies the registered (upper-cased) name of `stream` into `buffer`
// (FS_MAX_REGISTERED_NAME + 1 bytes) and answers its slot, or 0 when the
// stream is not registered (the buffer is then left alone).
int FS_GetOpenFileName(FILE* stream, char* buffer);

// Prints the count of open files through the debug printer, then every used
// slot straight to standard output, whatever the debug switches.
void FS_Show_Open_Files();
// FS_Show_Open_Files when `force` is non-zero or the registry's debug word
// (ZAVTS4I word 2) is on.
void FS_Show_Open_Files_If(int force);

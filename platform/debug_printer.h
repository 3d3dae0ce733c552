#pragma once
// The console debug printer: numbered lines on standard output, written only
// while the master debug switch (word 0 of ZAVTS4I) is on.

// The program name every debug header carries.
const char* DEBUG_PrintAppExecFileName();

void DEBUG_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The two header forms call sites print before a message.
#define DEBUG_HEADER_FMT "\n[%s] %s:%04d>\n\t"
#define DEBUG_HEADER_LINE_FMT "\n[%s] %s LINE: %04d>\n\t"

// Header of the calling function at the current line.
#define DEBUG_PRINT_HEADER() \
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), __func__, __LINE__)

// A header (one of the two forms, naming `func`) and a message, only while
// `on` holds: the shape of every switch-gated debug line.
#define DEBUG_PRINT_WHEN(on, headerFormat, func, ...)                              \
  do {                                                                            \
    if (on) {                                                                     \
      DEBUG_Printf(headerFormat, DEBUG_PrintAppExecFileName(), func, __LINE__);   \
      DEBUG_Printf(__VA_ARGS__);                                                  \
    }                                                                             \
  } while (0)

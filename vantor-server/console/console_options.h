#pragma once
// The console options of the server program: a static table whose rows
// each name a command-line option and either the field of the option record
// it governs or the maintenance job it starts. Nothing in the server reads
// the table; the start-up path handles "-resinc-all" itself, and the option
// record is filled by the utility library at start-up (zavt/options.h).
#include <atomic>
#include <cstdint>

// A maintenance job: the process's argument count and vector, as the
// program received them.
using ConsoleJob = int (*)(int argc, char** argv);

struct tpConsoleOption {
  const char* option;            // "-backup"
  const char* help;              // empty in most rows
  std::atomic<int32_t>* flag;    // the field of `options`; null in job rows
  ConsoleJob job;                // null in flag rows
};

// Two runs, each ended by a row whose four fields are all null: 19 flag
// rows and 4 job rows, then 20 job rows. A reader that stops at the first
// null row sees the first run only.
inline constexpr int kConsoleOptionRows = 45;
extern const tpConsoleOption ConsoleOptionTable[kConsoleOptionRows];

// The "-check-table" job: does nothing; -1.
int CMD_CheckTable(int argc, char** argv);

// Writes `text` unchanged to standard output and flushes it.
void ConsolePrint(const char* text);

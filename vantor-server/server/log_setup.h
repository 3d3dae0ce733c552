#pragma once
// The process log: one rolling file per installation client and, in console
// mode, a coloured copy on standard output. Set up once per process by the
// first server object.
//
// Lines below the setting log_level (info by default) are not written: an
// idle server writes no line per pass, so the files keep days of state
// changes and failures instead of hours of routine. The files hold people's
// names: they are created with mode 0640.
#include <spdlog/common.h>

#include <cstddef>
#include <string>

constexpr size_t kLogFileBytes = 10485760;  // 10 MiB per file
constexpr size_t kLogFiles = 5;             // the file being written and 4 older ones

constexpr unsigned kLogFileMode = 0640;

// The spdlog level the setting log_level names (debug, info, warning, error;
// verbose for everything), or false when it names none.
bool LogLevelSetting(spdlog::level::level_enum* level);

// Sets the logger up for `clientId` and writes "Init. Log file: <name>".
void _log_init(int clientId);

// Calls _log_init the first time only; later calls (other clients' server
// objects) change nothing, so the file keeps the first client's id.
void _log_init_once(int clientId);

// For a run that is no server (a request to the running server, a tool):
// its lines from `level` up go to standard error, each after "<prefix>: ",
// and no log file is opened, so that nothing of it reaches the file a
// running server writes. Counts as the set-up: a server object constructed
// later changes nothing.
void _log_init_stderr(const char* prefix, spdlog::level::level_enum level);

// Whether the log file of `clientId` can be written in the folder of the
// setting log_dir (made when missing); false with the reason otherwise.
bool LogFolderWritable(int clientId, std::string* problem);

// The log file name in use ("" before set-up).
std::string LogFileName();

#pragma once
// The process-wide system object, the console arguments and the paths of the
// installation.
#include <string>
#include <vector>

namespace ZAVT {

class sSystem {
 public:
  // Keeps the command line and the program name, loads the settings (a bad
  // settings file ends the process with code 78) and sets the console flag
  // when "-console" is among the arguments or the setting `console` is on.
  static void Initialize(int argc, char** argv, const char* name);

  // Checks the build the process runs: logs its version and compiler, and
  // answers 0 (nothing in this build can be found wrong at run time).
  static int BuildCheck();

  // Ends the process with `code`; `where` names the caller for the message
  // written to stderr when `flag` is true.
  [[noreturn]] static void Exit(int code, const char* where, bool flag);

  // Names the calling thread (at most 15 characters are kept).
  static void SetThreadName(const char* name);

  // Ends every process of that executable name through the process killer
  // the platform layer installs when it starts (PLT_Init_LowLevel installs
  // its KILLALL, which needs the platform's command runner). Returns the
  // killer's status of its last kill step; with no killer installed it logs
  // an error and answers 1, as when no process was found.
  static int KillAllProcessByName(const std::string& name);

  // The process killer behind KillAllProcessByName; null removes it.
  using ProcessKiller = int (*)(const char* name);
  static void SetProcessKiller(ProcessKiller killer);

  static bool ConsoleFlag();
  static void SetConsoleFlag(bool on);  // tests and start-up only

  static const std::string& ProgramName();
  static const std::vector<std::string>& Arguments();
};
using System = sSystem;

class sConsole {
 public:
  // True when `text` is exactly one of the process's arguments.
  static bool CommandLineContainArgument(const char* text);

  // Runs one program with its arguments (`argv[0]` names the program), never
  // through a command shell, waits for its end and returns its exit status
  // (0 on success); a negative value when it could not be started. The run
  // goes through the command executor the platform layer installs when it
  // starts (PLT_Init_LowLevel installs one over its command runner); with none
  // installed it logs an error and answers -1.
  static int Exec(const std::vector<std::string>& argv);

  // The command executor behind Exec; null removes it.
  using CommandExecutor = int (*)(const std::vector<std::string>& argv);
  static void SetCommandExecutor(CommandExecutor executor);
};
using Console = sConsole;

class sPath {
 public:
  // `name` under the installation's all-users data folder (setting data_dir).
  static std::string GetAllUsersDataPathZAV(const std::string& name);
  // The log folder (setting log_dir).
  static std::string LogPath();
  // The application's folder of temporary files: "tmp/" under the data
  // folder (setting data_dir), with the closing '/'.
  static std::string AppTempPath();
};

class sDirectory {
 public:
  // Creates the folder, with its parents when `recursive`; true when it
  // exists afterwards.
  static bool CreateDirectory(const std::string& path, bool recursive);
  // True when `path` is a folder.
  static bool Exists(const std::string& path);
  // Creates the folder when missing and writes (and removes) a file in it:
  // true when the process can keep files there, false with the reason
  // otherwise. Asks the file system, not the mode bits, so a read-only
  // mount or an access list answers as it would for the real files.
  static bool MakeWritable(const std::string& path, std::string* reason);
  // Names (not paths) of the regular files in `folder` that match the shell
  // pattern `pattern` ("*.json"), at most `max` of them, in name order; none
  // when the folder cannot be read.
  static std::vector<std::string> GetFiles(const std::string& folder, const std::string& pattern,
                                           int max);
};

}  // namespace ZAVT

// The program's data folder (setting data_dir).
std::string u_AppDataPath();

// Version text of this build.
const char* VANTOR_BuildVersion();

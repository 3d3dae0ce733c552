#pragma once
// What the program's command line asks for, read before anything else runs:
// a request for help or for the version, or an argument the program does not
// take, must never start a server (an installation's settings file is there
// to be found, so a stray `vantor-server --help` would start a second one).
//
// Every argument must be one of the program's options (ProgramOptions()):
// the switches the subsystems read where they need them (the option record,
// `-console`, `-debug`, `-disable-report`, ...), `-resinc-all`, and the
// requests for help and version. Arguments take no values.
#include <string>
#include <vector>

enum class CommandLineRequest {
  kRunServer,        // start the server
  kResyncAll,        // ask the running server for a full resynchronisation
  kHelp,             // print the usage and end with 0
  kVersion,          // print the version and end with 0
  kUnknownArgument,  // name it, print the usage and end with kExitUsage
};

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::kRunServer;
  std::string unknown;  // the first argument that is no option (kUnknownArgument)
};

// The exit code of a command line the program does not take (EX_USAGE).
constexpr int kExitUsage = 64;

// One line of the usage: the names one option goes by, and what it does;
// `effect` is false for an option kept for older command lines that changes
// nothing in this build.
struct ProgramOption {
  std::vector<const char*> names;
  const char* help;
  bool effect = true;
};

// Every option the program takes, in the order the usage lists them.
const std::vector<ProgramOption>& ProgramOptions();

// Reads the arguments (the program name left out). An unknown argument
// wins over everything else; then help, then the version, then
// `-resinc-all`, wherever each stands.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// The usage text (several lines, ending with a line feed).
std::string CommandLineUsage();

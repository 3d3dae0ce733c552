/*
 * Checks the program's arguments against one table of options and builds the usage text from that
 * same table, so an option added there is both accepted and listed. Reading has two passes: the
 * first rejects an argument that matches no name in the table, the second looks for the few names
 * that change what the process does. The other switches are only let through, and the request
 * stays at running the server. The usage pads or breaks after the names, then wraps each help text
 * in its own column.
 */
#include "vantor-server/app/command_line.h"

#include <algorithm>

#include "zavt/settings.h"

namespace {

// These names are constants because both the option table and ReadCommandLine use them; a name
// changed in only one place would be accepted but start the server.
constexpr const char* kHelpNames[] = {"-h", "--help"};
constexpr const char* kVersionName = "--version";
constexpr const char* kResyncAllName = "-resinc-all";

// Column of the options' texts in the usage, and its width.
constexpr size_t kHelpColumn = 24;
constexpr size_t kUsageWidth = 80;

// `words` after `start` (already `start.size()` wide), wrapped at the
// usage's width with each further line indented to `indent`.
std::string wrapped(std::string start, const std::string& words, size_t indent) {
  // Only the text after the last line feed counts towards the width. When the names stand on a
  // line of their own, `start` ends in a line feed and 24 spaces, so the column is 24.
  const size_t lineStart = start.rfind('\n');
  size_t column = lineStart == std::string::npos ? start.size() : start.size() - lineStart - 1;
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    // A trailing space means the word needs no separator and is never moved to a new line, however
    // long it is. `start` must not be empty, since its last character is read.
    const bool first = start.back() == ' ';
    // The 1 is the space before the word. At column 74 a word of 4 ends at 79 and stays, while one
    // of 5 would reach 80 and wraps, so wrapped lines hold at most 79 characters unless a single
    // word is longer.
    if (!first && column + 1 + word.size() >= kUsageWidth) {
      start += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      start += ' ';
      ++column;
    }
    start += word;
    column += word.size();
    at = end + 1;
  }
  return start + "\n";
}

// Compares the whole text, case included: neither an abbreviation nor a form such as `-debug=1`
// matches.
bool hasName(const ProgramOption& option, const std::string& argument) {
  return std::any_of(option.names.begin(), option.names.end(),
                     [&](const char* name) { return argument == name; });
}

bool isOption(const std::string& argument) {
  const auto& options = ProgramOptions();
  return std::any_of(options.begin(), options.end(),
                     [&](const ProgramOption& o) { return hasName(o, argument); });
}

bool contains(const std::vector<std::string>& arguments, const char* name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

}  // namespace

const std::vector<ProgramOption>& ProgramOptions() {
  // The debug switches add their lines to those of -debug, which prints
  // them; the option record (zavt/options.h) holds most of them.
  static const std::vector<ProgramOption> kOptions = {
      {{kResyncAllName},
       "ask the running server for a full resynchronisation of the hub (it erases the hub and "
       "sends everything again), then end: exit 0 once asked, 1 when the request could not be "
       "written (the reason on standard output); run it as the service's user"},
      {{"-console"}, "write the log to standard output as well (setting console)"},
      {{"-debug"},
       "numbered debug lines on standard output (setting debug); the -dbg-* switches below add "
       "theirs"},
      {{"-dis-sinc-data"}, "send nothing to the hub and remove nothing from it"},
      {{"-disable-report"}, "launch no report program"},
      {{"-dbg-sinc", "-dbg-controladoras"}, "debug lines of the synchronisation with the hub"},
      {{"-dbg-sinc-user"}, "debug lines of the users the synchronisation writes and removes"},
      {{"-dbg-sinc-media"}, "debug lines of the credentials it writes and removes"},
      {{"-dbg-db"}, "debug lines of the database statements of the synchronisation"},
      {{"-dbg-all"}, "debug lines of the synchronisation, the resynchronisations and hub events"},
      {{"-dbg-eventos"}, "debug lines of hub events and of event storage"},
      {{"-dbg-sinc-hist"}, "debug lines of the event history import"},
      {{"-dbg-ns"}, "debug lines of the card-number encoding"},
      {{"-dbg-stats"}, "debug lines of the statistics"},
      {{"-dbg-keyboard-usb"}, "debug lines of the USB keyboard readers"},
      {{"RUNNING_IN_ANDROID"}, "the system information answers as on Android"},
      {{kHelpNames[0], kHelpNames[1]}, "print this text and end"},
      {{kVersionName}, "print the version and end"},
      {{"-dbgws", "-dbg-ws", "-dbg-ws-disable", "-dbg-delay", "-sinc-mode", "-cloud",
        "-dis-sinc-hist", "-no-display"},
       "",
       false},
  };
  return kOptions;
}

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const std::string& argument : arguments) {
    // The whole list is checked before a request is chosen, so `--help bogus` reports `bogus`
    // instead of printing the help as a normal request.
    if (isOption(argument)) continue;
    line.request = CommandLineRequest::kUnknownArgument;
    line.unknown = argument;
    return line;
  }
  if (contains(arguments, kHelpNames[0]) || contains(arguments, kHelpNames[1]))
    line.request = CommandLineRequest::kHelp;
  else if (contains(arguments, kVersionName))
    line.request = CommandLineRequest::kVersion;
  else if (contains(arguments, kResyncAllName))
    line.request = CommandLineRequest::kResyncAll;
  return line;
}

std::string CommandLineUsage() {
  std::string text =
      "usage: vantor-server [option ...]\n"
      "\n"
      "Runs the server of the access-control suite: it keeps the installation's hub\n"
      "in step with the database, imports the hub's access events, runs the periodic\n"
      "checks and answers the status routes. Its settings come from\n";
  text += vantor::Settings::kDefaultPath;
  text +=
      ", or from the file the environment\n"
      "variable VANTOR_CONFIG names; a variable VANTOR_<KEY> overrides the setting\n"
      "<key>.\n"
      "\n"
      "Options:\n";
  std::string noEffect;
  for (const ProgramOption& option : ProgramOptions()) {
    std::string names;
    for (const char* name : option.names) names += (names.empty() ? "" : ", ") + std::string(name);
    if (!option.effect) {
      // The table keeps all names without effect in one entry; a second such entry would replace
      // the first here.
      noEffect = names;
      continue;
    }
    std::string line = "  " + names;
    // At least two spaces must separate names and help. `-dbg-sinc, -dbg-controladoras` takes 31
    // characters with its indent, so its help starts on the next line; `-dis-sinc-data` takes 16
    // and is padded to 24.
    if (line.size() + 2 > kHelpColumn)
      line += "\n" + std::string(kHelpColumn, ' ');
    else
      line.resize(kHelpColumn, ' ');
    text += wrapped(line, option.help, kHelpColumn);
  }
  if (!noEffect.empty())
    text += "\nAccepted for older command lines, with no effect in this build:\n" +
            wrapped("  ", noEffect, 2);
  return text;
}

#include "platform/process_kill.h"

#include <cctype>
#include <string>
#include <vector>

#include "platform/program_runner.h"

namespace {

using vantor::platform::Command;
using vantor::platform::Stream;

vantor::platform::CommandResult run(std::vector<std::string> argv, Stream out) {
  Command cmd;
  cmd.argv = std::move(argv);
  cmd.out = out;
  cmd.err = Stream::discard;
  // killall and pidof answer within moments; a hung one must not hold the
  // caller (start-up, restart) for ever.
  cmd.timeoutMs = 30 * 1000;
  return vantor::platform::runCommand(cmd);
}

// The process ids of pidof's output; anything that is not a number is left
// out, so nothing but ids reaches kill.
std::vector<std::string> pidsOf(const std::string& text) {
  std::vector<std::string> pids;
  std::string current;
  for (char c : text + " ") {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      current += c;
    } else {
      if (!current.empty() && current != "0") pids.push_back(current);
      current.clear();
    }
  }
  return pids;
}

}  // namespace

int KILLALL(const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  run({"killall", "--", name}, Stream::discard);
  run({"killall", "-9", "--", name}, Stream::discard);
  auto found = run({"pidof", "--", name}, Stream::capture);
  std::vector<std::string> pids = pidsOf(found.output);
  if (pids.empty()) return found.status() != 0 ? found.status() : 1;
  std::vector<std::string> argv = {"kill", "-9", "--"};
  argv.insert(argv.end(), pids.begin(), pids.end());
  return run(std::move(argv), Stream::discard).status();
}

// vantor-schema-init: brings one database up to this build's schema by
// running the server's schema check once, the way a resynchronisation does.
//
//   vantor-schema-init <libpq connection text>
//
// On standard output, one line per step of the check as it starts (its
// number of the total and its name) and a last line once all have
// succeeded: exit 0. When the database cannot be reached, or a step fails,
// one line on standard error names the step and the cause: exit 1. Exit 2
// on a usage error: no argument, more than one, or one that is no connection
// text (said so), so nothing else is ever taken for a database to change;
// "--help" and "-h" print the usage on standard output and exit 0.
// Keep a password out of the connection text: libpq reads it from its
// password file (~/.pgpass or PGPASSFILE). The text is never printed.
//
// The server object it makes is hermetic: built-in settings only (no
// settings file, no VANTOR_* overrides, no hub), its folders in a temporary
// folder removed at the end. The log lines of the check are kept in memory,
// for the cause of a failure. Like the server, it honours
// VANTOR_TEST_TIME_SCALE, which shortens the check's pauses for the tests.
#include <libpq-fe.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "utils/cBD.h"
#include "vantor-server/app/schema_check.h"
#include "vantor-server/schema/schema_session.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

constexpr const char* kProgram = "vantor-schema-init";
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage(std::FILE* out) { std::fprintf(out, "usage: %s <connection text>\n", kProgram); }

// A folder of its own for what the server object writes; "" when none
// could be made.
std::string makeScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantor-schema-init.XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// A libpq connection text: "key=value" pairs or a postgresql:// URI.
bool isConnectionText(const char* text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text, &error);
  PQfreemem(error);
  if (options == nullptr) return false;
  PQconninfoFree(options);
  return true;
}

// A text of several lines (a database's error) as one, without the blanks
// at its ends.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!blank)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The warning and error lines the check logs, kept from the start of the
// current step: the cause of a failure when its step wrote no failure
// record.
class StepLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void newStep() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The first error line of the step other than the chain's own line
  // naming the failed step `name`, else its first warning line; "" when it
  // logged neither.
  std::string cause(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [level, text] : lines_)
      if (level >= spdlog::level::err && text != name && text != "Erro: " + name) return text;
    for (const auto& [level, text] : lines_)
      if (level == spdlog::level::warn) return text;
    return "";
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.emplace_back(message.level, std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines_;
};

// The check on one database, with its progress on standard output.
int runCheck(const std::shared_ptr<StepLines>& lines) {
  cVantorServer server(cVantorServerMulti::defaultClientId());
  // The check's one database session, opened before the first step: a
  // database that does not answer is told as such, and the steps then use
  // this session rather than open another.
  SchemaSession session(server);
  if (session.db().Connect(0, 2) == nullptr) {
    std::fprintf(stderr, "%s: cannot connect to the database: %s\n", kProgram,
                 oneLine(session.db().GetError()).c_str());
    return kExitFailed;
  }
  server.startupSteps.pendingTableCheck = kPendingSet;
  std::string failedStep;
  int failedNumber = 0, steps = 0;
  const int result = CheckTableShowingSteps(server, [&](int number, int total, const char* name) {
    lines->newStep();
    failedStep = name;
    failedNumber = number;
    steps = total;
    std::printf("%s: step %d of %d: %s\n", kProgram, number, total, name);
    std::fflush(stdout);
  });
  if (result == 0) {
    std::printf("%s: done: all %d steps succeeded, the database holds this build's schema\n",
                kProgram, steps);
    return 0;
  }
  // The step's failure record holds the database's reason; a step that
  // writes none has logged it.
  const nlohmann::json record = server.task.ToJson();
  std::string cause;
  if (record.value("ret", 0) == kStatusDatabaseFailure)
    cause = oneLine(record.value("desc", std::string()));
  if (cause.empty()) cause = oneLine(lines->cause(failedStep));
  if (cause.empty()) cause = "result " + std::to_string(result);
  std::fprintf(stderr, "%s: step %d of %d (%s) failed: %s\n", kProgram, failedNumber, steps,
               failedStep.c_str(), cause.c_str());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    usage(stderr);
    return kExitUsage;
  }
  if (!isConnectionText(argv[1])) {
    // Not echoed: a malformed text may still hold a password.
    std::fprintf(stderr,
                 "%s: the argument is not a connection text (key=value pairs, or a "
                 "postgresql:// URI)\n",
                 kProgram);
    usage(stderr);
    return kExitUsage;
  }
  const std::string scratch = makeScratchFolder();
  if (scratch.empty()) {
    std::fprintf(stderr, "%s: cannot make a temporary folder in %s\n", kProgram,
                 std::filesystem::temp_directory_path().c_str());
    return kExitFailed;
  }

  auto& settings = vantor::Settings::instance();
  settings.clear();
  settings.set("db_conninfo", argv[1]);
  settings.set("data_dir", scratch + "/data");
  settings.set("log_dir", scratch + "/log");
  settings.set("server_mode", "local");
  settings.set("hub_address", "");
  settings.set("set_clock", "0");

  // The check's own log lines stay in memory; only the time scale's
  // warning reaches standard error.
  _log_init_stderr(kProgram, spdlog::level::warn);
  if (vantor::timeseam::applyEnvironment())
    LOGW("VANTOR_TEST_TIME_SCALE=%g: pauses are shortened for testing",
         vantor::timeseam::scale());
  auto lines = std::make_shared<StepLines>();
  auto logger = std::make_shared<spdlog::logger>(kProgram, lines);
  logger->set_level(spdlog::level::warn);
  vantor::log::setLogger(logger);

  const int result = runCheck(lines);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

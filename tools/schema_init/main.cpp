// vantor-schema-init: brings one database up to this build's schema by
// running the server's schema check once, the way a resynchronisation does.
//
//   vantor-schema-init <libpq connection text>
//
// Exit 0 when every step of the check succeeded; 1 when a step failed (the
// step and the database's reason on standard error); 2 on a usage error:
// no argument, more than one, or one that is no connection text ("--help"
// among them), so nothing else is ever taken for a database to change.
// Keep a password out of the connection text: libpq reads it from its
// password file (~/.pgpass or PGPASSFILE).
//
// The server object it makes is hermetic: built-in settings only (no
// settings file, no VANTOR_* overrides, no hub), its folders and log file in
// a temporary folder removed at the end, the log lines of warning level and
// above on standard error. Like the server, it honours
// VANTOR_TEST_TIME_SCALE, which shortens the check's pauses for the tests.
#include <libpq-fe.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

constexpr const char* kProgram = "vantor-schema-init";

// A folder of its own for what the server object writes; "" when none
// could be made.
std::string makeScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantor-schema-init.XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// The log goes to standard error from here on: the file that the server
// object's log set-up would make is set up first and then replaced.
void logToStandardError() {
  _log_init_once(0);
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(kProgram, sink);
  logger->set_pattern(std::string(kProgram) + ": %l: %v");
  logger->set_level(spdlog::level::warn);
  vantor::log::setLogger(logger);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || !isConnectionText(argv[1])) {
    std::fprintf(stderr, "usage: %s <connection text>\n", kProgram);
    return 2;
  }
  const std::string scratch = makeScratchFolder();
  if (scratch.empty()) {
    std::fprintf(stderr, "%s: cannot make a temporary folder\n", kProgram);
    return 1;
  }

  auto& settings = vantor::Settings::instance();
  settings.clear();
  settings.set("db_conninfo", argv[1]);
  settings.set("data_dir", scratch + "/data");
  settings.set("log_dir", scratch + "/log");
  settings.set("server_mode", "local");
  settings.set("hub_address", "");
  settings.set("set_clock", "0");

  logToStandardError();
  if (vantor::timeseam::applyEnvironment())
    LOGW("VANTOR_TEST_TIME_SCALE=%g: pauses are shortened for testing",
         vantor::timeseam::scale());

  int result = 0;
  {
    cVantorServer server(static_cast<int>(settings.getInt("client_id", 1).value_or(1)));
    server.pendingTableCheck = kPendingSet;
    result = server.CheckTable(1);
    if (result != 0) {
      // The failing step has logged its name; its failure record (when it
      // writes one) holds the database's reason.
      const nlohmann::json record = server.task.ToJson();
      if (record.value("ret", 0) == kStatusDatabaseFailure)
        std::fprintf(stderr, "%s: %s (line %d): %s\n", kProgram,
                     record.value("func", std::string()).c_str(), record.value("line", 0),
                     record.value("desc", std::string()).c_str());
      std::fprintf(stderr, "%s: the schema check stopped with result %d\n", kProgram, result);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result == 0 ? 0 : 1;
}

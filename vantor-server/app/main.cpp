// vantor-server: keeps the controller hubs in step with the suite's database.
//
// The command line is read first: help, the version or an argument the
// program does not take end the process before anything else (app/command_line.h).
// The main thread starts the status routes, recycling, the client library
// and the platform layer, then becomes the container's (cVantorServerMulti::Run), which
// never returns. SIGINT (Ctrl-C) and SIGTERM end the process alike, after a
// log line saying what stops (server/process_stop.h); it keeps nothing that
// a restart would not rebuild from the database.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "platform/decoder_keys.h"
#include "platform/platform_init.h"
#include "vantor-server/app/command_line.h"
#include "vantor-server/events/history_limits.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/process_stop.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/status/status_web_service.h"
#include "vantor-server/sync/resync_marker.h"
#include "vantor-server/tasks/report_jobs.h"
#include "zavt/log.h"
#include "zavt/recycle.h"
#include "zavt/settings.h"
#include "zavt/stop_signals.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr int kRecycleHours = 240;
constexpr int kRecycleHoursConsole = 720;

void writeOut(const char* text, size_t size) {
  std::fwrite(text, 1, size, stdout);
  std::fflush(stdout);
}

// A bad setting stops start-up before anything listens or is logged, with
// one line naming the key (exit code 78).
int checkedClientId() {
  std::string key, problem;
  if (!ZAVT_VANTOR_CheckSettings(&key, &problem)) vantor::exitOnBadSetting(key, problem);
  if (!cStatusWebService::CheckSettings(&key, &problem)) vantor::exitOnBadSetting(key, problem);
  if (!CheckHistorySettings(&key, &problem)) vantor::exitOnBadSetting(key, problem);
  if (!DECODER_CheckKeySettings(&key, &problem)) vantor::exitOnBadSetting(key, problem);
  if (!LogLevelSetting(nullptr))
    vantor::exitOnBadSetting("log_level", "must be verbose, debug, info, warning or error");
  return cVantorServerMulti::defaultClientId();
}

// A server without its log or its data folder would run blind (no log) or
// half (no status routes, no history): both stop start-up as bad settings.
void checkFolders(int clientId) {
  std::string problem;
  if (!LogFolderWritable(clientId, &problem)) vantor::exitOnBadSetting("log_dir", problem);
  const std::string data = u_AppDataPath();
  if (!ZAVT::sDirectory::MakeWritable(data, &problem))
    vantor::exitOnBadSetting("data_dir", "names the folder " + data + ", which " + problem);
}

// Help, the version and an unknown argument end the process here, before
// the settings are read: nothing is started, logged or listened on.
CommandLineRequest readCommandLine(int argc, char** argv) {
  const CommandLine line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.request) {
    case CommandLineRequest::kHelp:
      std::fputs(CommandLineUsage().c_str(), stdout);
      std::exit(0);
    case CommandLineRequest::kVersion:
      std::printf("vantor-server %s\n", VANTOR_BuildVersion());
      std::exit(0);
    case CommandLineRequest::kUnknownArgument:
      std::fprintf(stderr, "vantor-server: unknown option '%s'\n%s", line.unknown.c_str(),
                   CommandLineUsage().c_str());
      std::exit(kExitUsage);
    default:
      return line.request;
  }
}

// What a stop ends, for its log line. The report programs still running are
// programs of their own: a Ctrl-C in a terminal reaches them too, a SIGTERM
// to the server alone does not, and the next start ends those it finds
// (report_programs_kill).
std::string whatStops(const cVantorServerMulti& multi, const cStatusWebService& status) {
  std::string clients;
  size_t reports = 0;
  for (const cVantorServer* server : multi.Servers()) {
    clients += (clients.empty() ? "" : ", ") + std::to_string(server->clientId);
    reports += RunningReportJobs(server->clientId);
  }
  std::string text = clients.empty()
                          ? std::string("no client started yet")
                          : "the synchronisation, history, task and report workers of client " +
                                clients;
  if (status.ListeningPort() != 0)
    text += "; the status routes on port " + std::to_string(status.ListeningPort());
  if (reports != 0) text += "; report programs left running: " + std::to_string(reports);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLineRequest request = readCommandLine(argc, argv);
  const bool resyncAll = request == CommandLineRequest::kResyncAll;
  ZAVT::BlockStopSignals();
  ZAVT::System::Initialize(argc, argv, "vantor-server");
  const bool scaled = vantor::timeseam::applyEnvironment();
  const int clientId = checkedClientId();
  if (resyncAll) {
    // A request beside a running server: its own lines on its own output,
    // never in the file that server writes.
    _log_init_stderr("vantor-server -resinc-all", spdlog::level::warn);
  } else {
    checkFolders(clientId);
    _log_init_once(clientId);
  }
  if (scaled)
    LOGW("VANTOR_TEST_TIME_SCALE=%g: pauses and timers are shortened for testing",
         vantor::timeseam::scale());

  cStatusWebService statusService;
  cVantorServerMulti multi;
  statusService.Start(&multi);
  // After the routes' start, whose web server the stop's line reads; a
  // signal sent before waits for the thread.
  vantor::StartProcessStopThread([&] { return whatStops(multi, statusService); });

  ZAVT::sRecycle recycle(kRecycleHours);
  recycle.run();
  if (ZAVT::System::ConsoleFlag()) recycle.setTimeOutHours(kRecycleHoursConsole);

  ZAVT::System::BuildCheck();

  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), "main", 99);
  DEBUG_Printf("...");

  ZAVT_VANTOR_Init("vesnor");
  PLT_Init_LowLevel();

  if (resyncAll) {
    writeOut(kResyncAllStartText, sizeof kResyncAllStartText - 1);
    if (VANTOR_ConsoleResyncRequest(kResyncModeFull, "-resinc-all") != 0)
      ZAVT::System::Exit(kExitResyncNotRequested, "main", false);
    writeOut(kResyncAllDoneText, sizeof kResyncAllDoneText - 1);
    ZAVT::System::Exit(0, "main", false);
  }

  multi.Run();
}

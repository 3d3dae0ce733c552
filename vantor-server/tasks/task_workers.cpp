// The task and report workers: per slot one thread that runs the task
// runner of the slot's servers, and two that launch their report jobs and
// write the reports' delivery messages, one for each report format.
#include <string>
#include <thread>

#include "vantor-server/server/cadences.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/tasks/report_jobs.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::cadence::kReportWorkerConsolePassPauseMs;
using vantor::cadence::kReportWorkerConsoleServerPauseMs;
using vantor::cadence::kReportWorkerServerPauseMs;
using vantor::cadence::kReportWorkerSlotStaggerMs;
using vantor::cadence::kResyncRunningPauseMs;
using vantor::cadence::kTaskWorkerConsolePassPauseMs;
using vantor::cadence::kTaskWorkerServerPauseMs;
using vantor::schedule::Job;
using vantor::schedule::Pace;
using vantor::schedule::PassRestOf;
using vantor::schedule::RunsAs;
using vantor::schedule::Thread;

// The loop it enters has no exit, so the thread never comes back from here.
void DB_TASKS_Init_MultiServer_TasksThread(int32_t slot, cVantorServerMulti* multi) {
  ZAVT::sSystem::SetThreadName(("Tasks" + std::to_string(slot)).c_str());
  multi->DoTasks_MultiServer_Loop(slot);
}

// A report worker keeps its connections from one pass to the next.
[[noreturn]] void reportWorker(int32_t slot, cVantorServerMulti* multi, const char* format) {
  // Declared outside the loop so that it outlasts a pass. Each worker thread has its own set, so
  // the xls and pdf workers of a slot share none.
  ReportConnections kept;
  for (;;) {
    multi->WaitForServerInSlot(slot);
    multi->Tasks_CheckReport_MultiServer_Loop(slot, format, &kept);
    // In console mode this pause comes on top of the normal rest below.
    if (ZAVT::sSystem::ConsoleFlag()) ZAVT::sThread::Sleep(kReportWorkerConsolePassPauseMs);
    ZAVT::sThread::Sleep(PassRestOf(Thread::kReportWorkers).forSlot(slot));
  }
}

void DB_TASKS_Init_MultiServer_ReportXlsThread(int32_t slot, cVantorServerMulti* multi) {
  ZAVT::sSystem::SetThreadName(("ReportXls" + std::to_string(slot)).c_str());
  reportWorker(slot, multi, "xls");
}

void DB_TASKS_Init_MultiServer_ReportPdfThread(int32_t slot, cVantorServerMulti* multi) {
  ZAVT::sSystem::SetThreadName(("ReportPdf" + std::to_string(slot)).c_str());
  reportWorker(slot, multi, "pdf");
}

}  // namespace

// Starts three detached threads per slot, twelve for four slots, and returns without waiting for
// them. They hold `this`, so the object must outlive them. The old report programs are ended
// before the first worker starts; in the other order a job just launched could be ended with them.
void cVantorServerMulti::DB_TASKS_Init_MultiServer() {
  LOGI("Iniciando");
  // No report run of an earlier start of the process survives: its job is
  // launched again by this one.
  for (const std::string& name : vantor::Settings::instance().getList("report_programs_kill")) {
    LOGI("Encerrando programa de relatorios: %s", name.c_str());
    ZAVT::sSystem::KillAllProcessByName(name);
  }
  // The workers run for the life of the process; a slot without a server
  // waits for one.
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(DB_TASKS_Init_MultiServer_TasksThread, slot, this).detach();
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(DB_TASKS_Init_MultiServer_ReportXlsThread, slot, this).detach();
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(DB_TASKS_Init_MultiServer_ReportPdfThread, slot, this).detach();
}

// The wait is repeated before each pass, not done once at the start.
void cVantorServerMulti::DoTasks_MultiServer_Loop(int32_t slot) {
  for (;;) {
    WaitForServerInSlot(slot);
    DoTasks_MultiServer_Pass(slot);
  }
}

// One pass over the slot's servers, one after another in this thread: a DoTasks call that takes
// long delays the slot's other servers and the next pass.
void cVantorServerMulti::DoTasks_MultiServer_Pass(int32_t slot) {
  for (cVantorServer* server : StartedServers()) {
    // Comes before the slot check, so servers of other slots cost a pause too: with ten started
    // servers a pass sleeps ten times here, however few are its own.
    ZAVT::sThread::Sleep(kTaskWorkerServerPauseMs);
    if (server->slot != slot) continue;
    // A server in resync is passed over after a pause, not waited for; the next pass looks at it
    // again.
    if (server->running.resync.load() == 1) {
      ZAVT::sThread::Sleep(kResyncRunningPauseMs);
      continue;
    }
    // The build fails unless the schedule lists this job for this thread at this pace and name, so
    // the call and the schedule have to change together.
    static_assert(RunsAs(Job::kQueuedTasks, Thread::kTaskWorker, Pace::kEveryPass, "DoTasks"));
    server->DoTasks();
  }
  constexpr vantor::schedule::PassRest kRest = PassRestOf(Thread::kTaskWorker);
  // Used only for the console pause: slot 0 adds nothing, slot 2 adds twice perSlotMs.
  const int stagger = slot * kRest.perSlotMs;
  if (ZAVT::sSystem::ConsoleFlag()) ZAVT::sThread::Sleep(kTaskWorkerConsolePassPauseMs + stagger);
  ZAVT::sThread::Sleep(kRest.forSlot(slot));
}

// One pass for one report format; the result is 0 in every case.
int cVantorServerMulti::Tasks_CheckReport_MultiServer_Loop(int32_t slot, const char* format,
                                                           ReportConnections* kept) {
  for (cVantorServer* server : StartedServers()) {
    // The pause grows with the slot, so slot 3 adds three staggers for each started server and the
    // slots' workers drift apart.
    ZAVT::sThread::Sleep(kReportWorkerServerPauseMs + slot * kReportWorkerSlotStaggerMs);
    // Report work for a server is held back until its one-time start-up tasks are done (0).
    if (server->slot != slot || server->startupSteps.pendingOneTimeTasks.load() != 0) continue;
    if (server->running.resync.load() == 1) {
      ZAVT::sThread::Sleep(kResyncRunningPauseMs);
      continue;
    }
    // Both stay null when the caller keeps no connections, and are handed on as null below.
    cBD* report = nullptr;
    cBD* main = nullptr;
    if (kept != nullptr) {
      const std::string& reportText = server->config->ConnInfoReport();
      const std::string& mainText = server->config->ConnInfo();
      report = &kept->Get(server->clientId, reportText);
      // Equal connection texts share one connection, so `main` and `report` may be the same
      // object. When they differ, the first reference has to stay valid across the second Get.
      main = mainText == reportText ? report : &kept->Get(server->clientId, mainText);
    }
    static_assert(RunsAs(Job::kReportLaunches, Thread::kReportWorkers, Pace::kEveryPass,
                         "Tasks_CheckReport_MultiServer_CheckClient"));
    Tasks_CheckReport_MultiServer_CheckClient(server->clientId, format, server->outages, report);
    static_assert(RunsAs(Job::kDeliveryMessages, Thread::kReportWorkers, Pace::kEveryPass,
                         "Tasks_CheckReport_MultiServer_PutMessageInQueue"));
    // Takes no format, so the xls and the pdf worker of a slot both make this call for the same
    // servers.
    Tasks_CheckReport_MultiServer_PutMessageInQueue(server->clientId, server->outages, report,
                                                    main);
    if (ZAVT::sSystem::ConsoleFlag()) ZAVT::sThread::Sleep(kReportWorkerConsoleServerPauseMs);
  }
  return 0;
}

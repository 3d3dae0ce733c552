#pragma once
// cVantorServerMulti: the servers of the process (one per client), their
// worker slots and the worker threads that drive them.
//
// Servers are added on the main thread and never removed or destroyed; the
// list is guarded by `serversLock` because the web threads walk it while the
// main thread may still append. A server joins the list as soon as it is
// constructed, so that the status routes show its channels while its start
// (the clock check may hold it for long) runs; the workers take it up only
// once that start has ended.
//
// The list and its readers are defined in server_list.cpp, so that the status
// routes and the task workers find the servers without the application; the
// workers, AddServer and Run are the application's
// (vantor-server/app/vantor_server_multi.cpp).
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zavt/queue_set.h"

class cBD;
class cVantorServer;
class OutageReport;
class ReportConnections;

class cVantorServerMulti {
 public:
  cVantorServerMulti();
  ~cVantorServerMulti();
  cVantorServerMulti(const cVantorServerMulti&) = delete;
  cVantorServerMulti& operator=(const cVantorServerMulti&) = delete;

  // Adds and starts the server of one client (0: the installation's default
  // client); always 0.
  int32_t AddServer(int32_t clientId);
  // The main thread's body from the end of start-up on; never returns.
  [[noreturn]] void Run();

  // The worker bodies of one slot (A, B, C); each repeats its pass for
  // ever.
  [[noreturn]] void tkSlotSincCheck(int32_t slot);
  [[noreturn]] void tkSlotSincBdCommand(int32_t slot);
  [[noreturn]] void tkSincEventsHistory(int32_t slot);
  // One pass of each worker over the server list, with its pauses: A runs
  // the start-up sequence of the slot's servers still starting, B the
  // synchronisation tick of the started ones, C their one-time tasks and
  // then their history tick. B's pause at the end of its pass ends early
  // when a server's start-up sequence ends, so its first tick follows at
  // once.
  void SincCheckPass(int32_t slot);
  void SincBdCommandPass(int32_t slot);
  void SincEventsHistoryPass(int32_t slot);
  // The task and report workers (tasks/task_workers.cpp): ends the report
  // programs an earlier run of the process left (setting
  // report_programs_kill), then starts per slot one task worker, one "xls"
  // and one "pdf" report worker, 48 threads for the life of the process.
  void DB_TASKS_Init_MultiServer();
  // The task worker of a slot, and one pass of it over the server list: the
  // task runner of each of the slot's servers (a server whose
  // resynchronisation runs is passed over after a long wait), with the
  // pauses of server/cadences.h.
  [[noreturn]] void DoTasks_MultiServer_Loop(int32_t slot);
  void DoTasks_MultiServer_Pass(int32_t slot);
  // One pass of a report worker over the server list for `format`: for each
  // of the slot's servers whose one-time work is done, its pending jobs are
  // launched and its delivery messages written, on `kept`'s connections
  // (null: connections of their own). Always 0.
  int Tasks_CheckReport_MultiServer_Loop(int32_t slot, const char* format,
                                         ReportConnections* kept = nullptr);
  // Launches the report program for the client's pending jobs of `format`
  // (tasks/report_jobs.h): at most 50, oldest first, none whose last run
  // has not ended, none while the settings name no program. On `lender`'s
  // connection (to the client's report database) when given. Failures go
  // to `outages`, the client's server's, which the launches' threads use
  // until they end. Always 0.
  static int Tasks_CheckReport_MultiServer_CheckClient(int32_t clientId, const char* format,
                                                       OutageReport& outages,
                                                       cBD* lender = nullptr);
  // Writes the delivery messages of the client's report jobs that have
  // none: one to the phone, then one to the e-mail address, for jobs
  // created from 2024-02-01 on. One client's writes run one at a time. The
  // jobs are read on `reportLender`'s connection and the messages written on
  // `mainLender`'s, when given; failures go to `outages`, the client's
  // server's. 0, or 40 when the jobs could not be read.
  static int Tasks_CheckReport_MultiServer_PutMessageInQueue(int32_t clientId,
                                                             OutageReport& outages,
                                                             cBD* reportLender = nullptr,
                                                             cBD* mainLender = nullptr);

  // Returns once a started server is in `slot`: the workers of a slot that
  // holds none wait here, costing nothing, until one is added to it.
  void WaitForServerInSlot(int32_t slot);

  // The slot of the next added server: slots are given in turn.
  int32_t TakeSlot();

  // A copy of the server list, taken under its lock: every server
  // constructed, in order of addition.
  std::vector<cVantorServer*> Servers() const;
  // The servers whose start has ended: those the workers act on.
  std::vector<cVantorServer*> StartedServers() const;
  // The first server whose client id is `clientId` (0: the default client),
  // or null.
  cVantorServer* FindServer(int32_t clientId) const;
  // The client id that 0 stands for, the installation's default client: the
  // setting client_id.
  static int32_t defaultClientId();

  int32_t slotCount = 16;

 private:
  struct Entry {
    cVantorServer* server;
    bool started;  // its SincStart has ended
  };
  // How many start-up sequences have ended so far.
  uint64_t StartupsEnded() const;
  // Pauses `ms` nominal milliseconds, or less when a start-up sequence has
  // ended since StartupsEnded() gave `seen`.
  void PauseUntilStartupEnds(int ms, uint64_t seen);

  mutable std::mutex serversLock;
  std::vector<Entry> servers;  // guarded by serversLock
  // Told when a server has started, and when its start-up sequence ends.
  std::condition_variable serversChanged;
  uint64_t startupsEnded = 0;  // guarded by serversLock
  ZAVT::sQueueInt clientIds;
  int32_t nextSlot = 0;  // main thread only
};

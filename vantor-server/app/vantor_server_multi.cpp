// The servers of the process and the three workers of each slot.
#include "vantor-server/server/vantor_server_multi.h"

#include <memory>
#include <string>
#include <thread>

#include "platform/debug_printer.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/process_limits.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"
#include "zavt/u_thread.h"

namespace {

using vantor::cadence::kEventWorkerServerPauseMs;
using vantor::cadence::kWorkerServerPauseMs;
using vantor::schedule::Job;
using vantor::schedule::Pace;
using vantor::schedule::PassRestOf;
using vantor::schedule::RunsAs;
using vantor::schedule::Thread;

// The main thread of a process that serves no client here says so, this
// often.
constexpr int kIdleNoticeMs = vantor::schedule::CadenceOf(Job::kIdleNotice, Thread::kMainThread,
                                                          Pace::kTimer, "cVantorServerMulti::Run")
                                  .periodMs;

// Entry points of the detached threads: each passes its slot to a member loop that never returns,
// so `multi` must outlive them.
void Run_SincCheckThread(int32_t slot, cVantorServerMulti* multi) { multi->tkSlotSincCheck(slot); }
void Run_SincBdCommandThread(int32_t slot, cVantorServerMulti* multi) {
  multi->tkSlotSincBdCommand(slot);
}
void Run_SincEventsHistoryThread(int32_t slot, cVantorServerMulti* multi) {
  multi->tkSincEventsHistory(slot);
}

}  // namespace

// Deals the slots out in turn: with slotCount 3 and nextSlot 2 it returns 2 and leaves 0 for the
// next server.
int32_t cVantorServerMulti::TakeSlot() {
  const int32_t slot = nextSlot;
  if (++nextSlot >= slotCount) nextSlot = 0;
  return slot;
}

// Client id 0 means the default client. The answer is 0 both for a server added and for an id
// already present, so the caller cannot tell them apart.
int32_t cVantorServerMulti::AddServer(int32_t clientId) {
  if (clientId == 0) clientId = defaultClientId();
  if (!clientIds.InsertIfNotExist(clientId)) return 0;

  auto owned = std::make_unique<cVantorServer>(clientId);
  cVantorServer* server = owned.get();
  // The slot is set before the server is published under the lock, so every
  // worker that sees the server sees its slot.
  server->slot = TakeSlot();
  {
    // In the list from here on, for the status routes only.
    std::lock_guard lock(serversLock);
    // The list takes over ownership as a raw pointer; `server` stays usable below because
    // release() destroys nothing.
    servers.push_back(Entry{owned.release(), false});
  }
  // Called with serversLock free: holding it through this wait would stall every thread that needs
  // the list or the start-up count.
  server->SincStart();  // may hold here until the clock agrees
  {
    std::lock_guard lock(serversLock);
    // Found again by pointer, since the list may have changed while the lock was free.
    for (Entry& e : servers)
      if (e.server == server) e.started = true;
  }
  // This also wakes workers resting in PauseUntilStartupEnds; they find the count unchanged and
  // wait out their remaining time.
  serversChanged.notify_all();
  return 0;
}

uint64_t cVantorServerMulti::StartupsEnded() const {
  std::lock_guard lock(serversLock);
  return startupsEnded;
}

// Rests for up to `ms`, but returns at once when a start-up has ended since the caller read
// `seen`.
void cVantorServerMulti::PauseUntilStartupEnds(int ms, uint64_t seen) {
  const int64_t end = vantor::timeseam::monotonicUs() + int64_t{ms} * 1000;
  std::unique_lock lock(serversLock);
  for (;;) {
    // Worked out anew after each wake-up, so a notification for something else neither ends nor
    // lengthens the pause: woken 300 ms into 1000, it waits 700 more.
    const int64_t left = end - vantor::timeseam::monotonicUs();
    if (startupsEnded != seen || left <= 0) return;
    vantor::timeseam::waitFor(serversChanged, lock, left);
  }
}

// The pause between servers comes after each server worked on, so a slot's
// first server is taken up at once.
void cVantorServerMulti::SincCheckPass(int32_t slot) {
  static_assert(RunsAs(Job::kStartupSequence, Thread::kStartupWorker, Pace::kUntilDone,
                       "Sinc_CheckAndExecute"));
  for (cVantorServer* server : StartedServers()) {
    if (server->slot != slot || server->startupSteps.pendingStartup.load() == 0) continue;
    server->Sinc_CheckAndExecute();
    // Sinc_CheckAndExecute returns nothing, so the flag is read again; it was nonzero before the
    // call, and 0 now means this try completed the start-up.
    if (server->startupSteps.pendingStartup.load() == 0) {
      {
        // Raised under the lock the waiter holds while comparing, so the change cannot fall
        // unnoticed between its comparison and its wait.
        std::lock_guard lock(serversLock);
        ++startupsEnded;
      }
      serversChanged.notify_all();
    }
    ZAVT::sThread::Sleep(kWorkerServerPauseMs);
  }
  ZAVT::sThread::Sleep(PassRestOf(Thread::kStartupWorker).forSlot(slot));
}

void cVantorServerMulti::SincBdCommandPass(int32_t slot) {
  static_assert(RunsAs(Job::kHubChannel, Thread::kSyncWorker, Pace::kEveryPass, "tkSincBdCommand"));
  // Read before the servers are walked: a start-up that ends during the pass then cuts the rest
  // below short. Read after the loop, it would be missed.
  const uint64_t seen = StartupsEnded();
  for (cVantorServer* server : StartedServers()) {
    // The reverse of SincCheckPass's test, so a server passes from worker A to this one when its
    // flag reaches 0.
    if (server->slot != slot || server->startupSteps.pendingStartup.load() != 0) continue;
    server->tkSincBdCommand();
    ZAVT::sThread::Sleep(kWorkerServerPauseMs);
  }
  PauseUntilStartupEnds(PassRestOf(Thread::kSyncWorker).forSlot(slot), seen);
}

void cVantorServerMulti::SincEventsHistoryPass(int32_t slot) {
  for (cVantorServer* server : StartedServers()) {
    if (server->slot != slot || server->startupSteps.pendingStartup.load() != 0) continue;
    ZAVT::sThread::Sleep(kEventWorkerServerPauseMs);
    // A failure skips only this server until the next pass; the others in the slot still get their
    // turn.
    if (server->RunOneTimeStartupTasks() != 0) {
      LOGD("Aguardando one time startup");
      continue;
    }
    const int r = server->SincBdHistorico();
    LOGD("clienteid: %d", server->clientId);
    if (r != 0) LOGE("clienteid: %d SincBdHistorico error", server->clientId);
  }
  ZAVT::sThread::Sleep(PassRestOf(Thread::kEventWorker).forSlot(slot));
}

void cVantorServerMulti::tkSlotSincCheck(int32_t slot) {
  for (;;) {
    WaitForServerInSlot(slot);
    SincCheckPass(slot);
  }
}

void cVantorServerMulti::tkSlotSincBdCommand(int32_t slot) {
  for (;;) {
    WaitForServerInSlot(slot);
    SincBdCommandPass(slot);
  }
}

void cVantorServerMulti::tkSincEventsHistory(int32_t slot) {
  for (;;) {
    WaitForServerInSlot(slot);
    SincEventsHistoryPass(slot);
  }
}

void cVantorServerMulti::Run() {
  RaiseProcessLimits();

  for (const char* name :
       {"vantor-server/", "vantor-server", "vantor-server/uploaded", "vantor-server/uploadedp"})
    ZAVT::sDirectory::CreateDirectory(ZAVT::sPath::GetAllUsersDataPathZAV(name), true);

  if (vantor::Settings::instance().get("server_mode", vantor::defaults::kServerMode) == "nuvem2") {
    // This installation serves no client here; the status routes go on
    // answering.
    for (;;) {
      DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "Run", 243);
      DEBUG_Printf("NUVEM2 - vantor-server sinc desativado");
      ZAVT::sThread::Sleep(kIdleNoticeMs);
    }
  }

  // Returns only after SincStart, so the default client's server is already marked started when
  // the workers begin.
  AddServer(0);

  // The workers run for the life of the process.
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(Run_SincCheckThread, slot, this).detach();
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(Run_SincBdCommandThread, slot, this).detach();
  for (int32_t slot = 0; slot < slotCount; ++slot)
    std::thread(Run_SincEventsHistoryThread, slot, this).detach();

  // Runs on the main thread while the workers are already going.
  DB_TASKS_Init_MultiServer();

  // Run must not return, as the detached workers keep using this object.
  for (;;) ZAVT::sThread::Sleep(vantor::cadence::kMainThreadSleepMs);
}

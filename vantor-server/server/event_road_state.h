#pragma once
// EventRoadState: what the access events (events/) keep from one pass and
// one event to the next: the event-bus client, the lock of the event
// storage, the connections of the history worker and of the live events,
// and the history worker's memory of its failures.
//
// Threads: the history worker (worker C of the server's slot: the history
// tick and its import) and the hub's event thread (live events) share the
// bus client; each member below says whose it is. The parts the history
// tick makes at its first pass are held by pointer; their
// types live beside the server object, which destroys them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "zavt/timer_service.h"
#include "zavt/u_string.h"

class EventRoadReport;
class HistoryDownloadState;
class RetryBackoff;
class StartPacer;
namespace ZAVT {
class cEvents;
}  // namespace ZAVT

struct EventRoadState {
  // The event-bus client: null until VANTORSERVER_Eventos_Init sets it,
  // then read by the occupancy step on the history worker and the hub's
  // event thread.
  std::atomic<ZAVT::cEvents*> events{nullptr};
  // Held around each save (a CSV line, a JSON events file), and by the
  // import over the lines saved while a new event's writes wait to be sent.
  std::mutex eventSaveLock;
  // The history worker's connection, kept from one import pass to the next
  // and lent to each (opened when a pass first finds an envelope, replaced
  // when found broken). The history worker's thread only.
  std::unique_ptr<cBD> historyConnection;
  // The live events' connection: the hub event callback's credential lookup
  // and occupancy step borrow it, one event after another. The hub's event
  // thread only.
  std::unique_ptr<cBD> liveEventConnection;
  // The history tick's connection to the hub's file service and its memory
  // of the last pass's failures (made by the first pass). The history
  // worker's thread only.
  std::unique_ptr<HistoryDownloadState> historyDownload;
  // The envelopes the import left for a later try, by path, with their
  // failure and wait (made by the first pass). The history worker's thread
  // only.
  std::unique_ptr<RetryBackoff> historyImportRetries;
  // What the import tells of its failures, with its memory of a database
  // outage (made by the first pass). The history worker's thread only.
  std::unique_ptr<EventRoadReport> eventRoadReport;
  // The spacing of the imported CSV lines that reach the database, on one
  // grid across files and passes (made by the first line). The history
  // worker's thread only.
  std::unique_ptr<StartPacer> historyLinePacer;
  // Loaded by the server's start (kFirstHistoryPassMs) and by each pull of
  // the hub's stored event log with the wait its outcome calls for.
  hal_timer TimerSincHistorico;
  // The day tbllocalvantor was last made; "never" (day 255) in a new server
  // object, so the first rebuild always runs.
  RTCTime localCountDate{};
  // A scratch text for the reasons of event saves.
  u_string eventSaveText;
  // The data version stored with each event and audit row.
  int64_t dataVersion = 20230523;
};

#pragma once
// The import's write-ahead: a new CSV event's writes (its side effects and
// rows, one transaction) are sent at once, and what became of them is read
// in the same round trip as the next line's first look-ups, which are sent
// behind them: the database writes while the import reads and parses the
// next line, and a line costs one round trip fewer. The next line's
// look-ups run after the held writes, on the same session, so they see them
// (the same event twice in a file is found stored the second time). Until
// their outcome is read the connection is in pipeline mode, and nothing
// else may use it.
//
// While writes are held, the caller holds `eventSaveLock` (no other saver
// of this server may store the event in between) until their outcome is
// read; the occupancy row they change is guarded by the database's lock of
// its credential and zone, which their own transaction takes and lets go.
// What became of them (stored, refused, failed) is handed back in `sent`
// once it was: during the next line's save, or when the caller reads it
// alone (cVantorServer::FinishHeldEventWrites). The history worker's
// thread only.
#include <optional>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "vantor-server/events/event_record.h"
#include "zavt/u_string.h"

struct HeldEventWrites {
  // The side effects' writes first, then the event's rows: sent, their
  // outcome not read yet.
  cBD::SentPipeline sent;
  // What each side-effect write changes ("tblmidias: "), in order.
  std::vector<std::string> sideEffectTables;
  // What a failure note names: the event and the text its metadata keeps.
  tpEVTSalvarBd event;
  std::string metadataText;
  // Announced once the writes are in ("SAVECAPACITY"); null for none.
  const char* topic = nullptr;
};

struct EventWriteAhead {
  // What became of writes that were held, as the save would have returned
  // it: 0 stored, 7 refused, 40 failed, with the reason.
  struct Outcome {
    int result = 0;
    u_string reason;
  };
  std::optional<HeldEventWrites> held;
  // Set when held writes were sent; the caller takes it (and resets it)
  // after each save.
  std::optional<Outcome> sent;
};

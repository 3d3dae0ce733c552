#pragma once
// What the two roads of access-event storage share (the CSV road of a hub's
// event line, the JSON road of an event object): the normal form of the
// texts, the duplicate check, the metadata row and the write of a new event.
// Used by event_storage.cpp and event_json.cpp only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_write_ahead.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_string.h"

// Why an event was refused or why its save failed ("clienteid: <id> <text>"):
// handed to the caller in `reason` when it collects reasons (the import,
// which logs one line per events file), and then logged at debug only;
// logged at `level` when nobody collects them.
void EventFailureNote(u_string* reason, vantor::log::Level level, int clientId, const char* func,
                      int line, const std::string& text);

// Person and vehicle ids the metadata row keeps.
struct PersonAndVehicle {
  int64_t mpid = 0;
  int64_t mveicid = 0;
};

// The integers after "mpid=" and "mveicid=" in a credential's description
// (0 when absent).
PersonAndVehicle PersonAndVehicleFromDescription(const u_string& description);

// The CSV road's texts other than the first name trimmed, cut to what their
// columns hold (in characters; the module one shorter) and with single
// quotes as blanks. The JSON road keeps its texts as the object gives them;
// the statement builder cuts what reaches a column, and blanks the single
// quotes of all but the controller's and the person's names.
void NormaliseEventTexts(tpEVTSalvarBd& e);
// The same for one text.
void NormaliseEventText(u_string& text, size_t maxChars);

// What a road keeps in the metadata row besides the ids: the column that
// says it is there ("has_csv", "has_json") and the column of the text
// ("metacsv", "metajson").
struct EventMetadata {
  const char* hasColumn;
  const char* textColumn;
  std::string text;  // UTF-8
  PersonAndVehicle ids;
};

// What an event's failed save returns and notes (EventFailureNote): after a
// statement the database failed, 7 (kEventRefused) when it refused the
// event's own values (SQLSTATE class 22; noted with the event's text), else
// 40 (noted with the database's reason).
int RefusedOrFailedEvent(int clientId, u_string* reason, const std::string& eventText,
                         const char* error, const std::string& sqlState);
// After a side effect the database failed (`why`): the event is not stored,
// so that the next try does it again, side effects first. Noted with the
// event's date and card; 40.
int SideEffectNotWritten(int clientId, u_string* reason, const tpEVTSalvarBd& e,
                         const std::string& why);

// One save's connection objects: a database object borrowing the caller's
// connection (its own when the caller passes none) and a reader on it.
// `reason`, when given, collects why the save failed (EventFailureNote).
// With `ahead`, a new event's writes are sent without waiting and held
// there (event_write_ahead.h), and the outcome of writes held by the
// previous save is read with this save's first look-ups.
class EventStore {
 public:
  EventStore(cVantorServer& server, cBD* caller, EventMetadata metadata,
             u_string* reason = nullptr, EventWriteAhead* ahead = nullptr);

  cBD& db() { return db_; }

  // The id of the stored row of this event (0 when none): 0, or the result
  // of a failed query (see refuseOrFail).
  int findStored(const tpEVTSalvarBd& e, int controllerId, int* id);
  // The same with the owner's and the credential's look-ups by the hub's
  // numbers (where the line left them to be found) sent behind it in one
  // round trip: for a new event their ids are in `e` and `resolved` is
  // true; for a stored one they are not used. When one of the statements
  // fails, the duplicate check alone, its results as above (`resolved`
  // false: the caller looks the numbers up itself).
  int findStoredWithHubNumbers(tpEVTSalvarBd& e, int controllerId, int* id, bool* resolved);
  // The duplicate check's statement for `e`.
  cBD::PipelineCall storedCall(const tpEVTSalvarBd& e, int controllerId) const;
  // The metadata row of a stored event gets this road's text when it has
  // none (the ids it holds are kept unless 0); a missing row is inserted.
  int completeMetadata(int eventId);
  // Writes a new event: the columns of `e`, the facial rule, the copies of
  // the credential found (`e.id_midia_bd` before the facial rule; `loaded`
  // when they were loaded already, else loaded here; 0 loads nothing), the
  // event row and its metadata row in one statement.
  int insertNew(tpEVTSalvarBd& e, int controllerId, int visitId,
                const tpMIDIA_FULL* loaded = nullptr);
  // Runs the side effects of `e` (its credential known: presence,
  // occupancy, then the visitor step; SideEffectWritesOf) and then
  // `rows` (which stores the event, or completes a stored one's metadata,
  // given the visit the visitor step found and the credential's copies when
  // they were loaded), all in one transaction: an event that is not stored
  // leaves no side effect behind, so its next try finds what the first
  // found. The occupancy's lock of its credential and zone is held until
  // the transaction ends; its change is announced once committed. 0; a
  // failed side effect as sideEffectFailed; what `rows` returned; or a
  // failed BEGIN or COMMIT as refuseOrFail. The JSON road's, whose rows look
  // their owner and stored row up between the writes.
  int withSideEffects(tpEVTSalvarBd& e,
                      const std::function<int(int visitId, const tpMIDIA_FULL* loaded)>& rows);
  // The same with the side effects' writes built beforehand (`sideEffects`,
  // by SideEffectWritesOf and VisitorWritesOf; empty for none) and sent with
  // the event's rows, which keep the visit found: one round trip and one
  // transaction, each statement prepared once per connection. 0; a failed side effect as
  // sideEffectFailed, a failed row as refuseOrFail, and then nothing of the
  // event is written. With a write-ahead, the writes are sent without
  // waiting and held there, `held` is set and 0 returned: what becomes of
  // them is told when their outcome is read.
  int storeNew(tpEVTSalvarBd& e, int controllerId,
               cVantorServer::SideEffectWrites& sideEffects, bool* held);

  // After a failed statement of this save: 7 (kEventRefused) when the
  // database refused the event's own values (noted with the event), else 40
  // (noted with the database's reason).
  int refuseOrFail(const char* error, const std::string& sqlState);
  // After a side effect the database failed (`why`): the event is not
  // stored, so that the next try does it again, side effects first. Noted
  // with the event's date and card; 40.
  int sideEffectFailed(const tpEVTSalvarBd& e, const std::string& why);

  // Runs the look-ups `calls` in one round trip (as cBD::execPipeline),
  // behind the writes the previous save held when there are any: those run
  // first, in their own transaction, and what became of them is told in the
  // write-ahead's `sent`; the look-ups' failure is their own.
  int execLookups(const std::vector<cBD::PipelineCall>& calls,
                  std::vector<vantor::db::PgResult>* results);

 private:
  // The JSON road keeps the single quotes of the controller's and the
  // person's names in the event's row (the CSV road's texts are normalised
  // to blanks before the save).
  bool keepsQuotes() const;
  // The metadata columns on the reader's column set: the ids, this road's
  // flag and its text (an escaped literal); 0, or the failure's result.
  int putMetadata(const PersonAndVehicle& ids);
  // The event's columns and the credential's copies (`loaded`, else loaded
  // here) mounted as the event's INSERT, and the metadata row's columns on
  // the reader.
  int prepareInsert(tpEVTSalvarBd& e, int controllerId, int visitId, const tpMIDIA_FULL* loaded,
                    u_string& eventInsert);

  cVantorServer& server_;
  cBD db_;
  ZAVT::DataReader reader_;
  EventMetadata metadata_;
  u_string* reason_;
  EventWriteAhead* ahead_;
};

#pragma once
// cVantorServer: the server of one client (one installation served by the
// process). It holds the client's configuration object with the hub handle,
// the outage report, where the server stands in its one-time steps, the
// state each subsystem keeps from one pass to the next (one type each, in
// its own header beside this one), and eight status channels. Its methods
// are grouped below by the folder that defines them.
//
// Threads: the object is built and started (SincStart) on the main thread
// before any worker sees it; afterwards the slot's workers, the task and
// report workers and the web threads share it. The state flags and counters
// are atomics (written by one thread, read by others); the status channels
// are guarded by `statusLock`. Each subsystem's state type says which thread
// owns what and which lock guards what.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_user_commands.h"
#include "platform/rtc_time.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/server/event_road_state.h"
#include "vantor-server/server/integrity_state.h"
#include "vantor-server/server/migration_state.h"
#include "vantor-server/server/outage_report.h"
#include "vantor-server/server/running_work.h"
#include "vantor-server/server/startup_steps.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/sync_pass_state.h"
#include "vantor-server/server/sync_tick_state.h"
#include "vantor-server/server/task_runner_state.h"
#include "zavt/stop_watch.h"
#include "zavt/timer_service.h"
#include "zavt/u_string.h"

struct LiveEventTarget;
struct tpKORDEX_SDK_VANTOR_EVENT;
struct EventFileReport;
struct EventWriteAhead;
struct HeldEventWrites;
struct tpEVTSalvarBd;
struct tpVantorEvento;
struct tpDBTASK;

namespace ZAVT {
class zavt_vantor;
}  // namespace ZAVT

class cVantorServer {
 public:
  explicit cVantorServer(int clientId);
  // Releases the members' own storage. `config`, its hub handle, the bus
  // client and the buffers of `sdkMedia` live on until the process ends
  // (event threads may still use them). The hub event callback no longer
  // reaches this server once the destructor has begun; one in progress is
  // waited for.
  ~cVantorServer();
  cVantorServer(const cVantorServer&) = delete;
  cVantorServer& operator=(const cVantorServer&) = delete;

  // The server object itself (server/) ----------------------------------------
  // Folders of the uploaded and the processed history files.
  void Paths_Init();
  u_string Path_Uploaded();
  u_string Path_UploadedProcessed();
  // Where the import moves an envelope of the client's uploaded folder that
  // it can never import (made at the first one): "vantor-server/rejected"
  // / client id.
  u_string Path_UploadedRejected();
  // The 5-second pause after a failed step (through the time seam).
  static void RetryPause();
  // The checks of the server's start. A local installation whose configured
  // database is missing while the default one exists gets the default one
  // renamed (until the configured one opens once; after a failure it pauses
  // kDatabaseNameRetryMs). The local clock is compared with the time
  // sources (may hold the thread until the clock agrees).
  void CheckDatabaseName();
  void CheckDateTime();
  // The user data of the hub event callback for this server: made at the
  // first call and kept for the life of the process, since the SDK may call
  // the callback after the server is gone. It leads to this server while
  // the server lives, and to nothing once its destructor has begun.
  void* LiveEventUserData();
  // The connection `kept` holds, opened first when there is none and
  // replaced when found broken: by its state, and with `probe` also by one
  // statement (a connection the server closed looks open until it is used).
  // Opening it may fail: the first statement of a borrower then fails with
  // the reason.
  cBD& KeptConnection(std::unique_ptr<cBD>& kept, const char* name, bool probe);
  // A copy of one of this server's status channels, taken under the channel
  // lock.
  StatusChannel::Map CopyChannel(const StatusChannel& channel) const { return channel.Copy(); }
  // Watches every write to the channels (tests); an empty function stops.
  void SetStatusObserver(StatusChannel::Observer observer);
  // Writes "last_connection_date" (only while the hub answers), "desc" and
  // "ret" into `kordex` under one hold of the lock: "ret" follows the hub's
  // last exchange, never claiming a connection the hub has not answered.
  void WriteKordexLinkState(const std::string& desc);

  // The synchronisation pass (sync/) ------------------------------------------
  // One pass: users and media marked in the database reach the hub, and what
  // was deleted leaves it. Loads TimerSincData before it returns.
  void SincData();
  int SincData_Reserved1();
  int SincData_Reserved2();
  int SincData_Reserved3();
  // Releases the buffers of `sdkMedia`.
  int StartSincFree();
  // Called before each row of the pass reaches the hub: pauses until 5 ms
  // after the previous row of this thread started, so the hub gets at most
  // 200 rows a second and a row's own work counts toward the pause; `n` is
  // not used.
  static void Yield(int n);
  // Users left in the states 4 and 7 go back to the send queue, 200 at a
  // time. On `lender`'s connection when given (borrowed), else on its own.
  void Task_Check_SincData_4_OR_7(cBD* lender = nullptr);

  // Schema steps the server object holds (schema/) ----------------------------
  // Stores the minimum client versions once the database answers (waits for
  // it without limit). 0 stored; 1 a store failed.
  int SetarVersaoMinima();
  // Steps of the schema check (the others are in schema_steps.h): event
  // tables, packages, video objects.
  int CheckTable_tblvantors();
  int CheckTable_Encomenda();
  int CheckTable_VideoObj();
  // Fills the dynamic-field value lists (tblcampos) from the values the
  // stored media and users hold: the vehicle makes are listed anew, the job
  // titles, departments, divisions and locations of persons are added to.
  // Failures are logged, not reported.
  void VANTOR_checkCamposDinamicos();

  // Access events (events/) ---------------------------------------------------
  // The history tick (the history worker, every pass): lists the files that
  // master hubs uploaded to the hub's file service, downloads each into the
  // uploaded folder and deletes it on the hub, then runs the import. Does
  // nothing while the one-time tasks are pending or a resynchronisation
  // runs. Always 0.
  int SincBdHistorico();
  // The download of one pass: every listed file written into the uploaded
  // folder is deleted on the hub; a file that failed stays there.
  void SincHistorico_Process_Master_UploadedData_Download_From_CKordex();
  // Checks the two history folders at the start of the server (logs only).
  void SincHistorico_Process_Master_UploadedData_Init();
  // Starts the live events of this server: its event-bus client (made once
  // per server object; it connects to the hub's host on its own thread) and
  // the hub event callback, registered with LiveEventUserData() as its user
  // data (the SDK keeps one registration per process). Always 0.
  int VANTORSERVER_Eventos_Init();
  // Storage of access events. `db` is the caller's open database object:
  // every statement of the save, its lookups and its side effects run on
  // its connection (borrowed, never reconnected; a broken one makes the
  // save return 40). Null: the save opens a connection of its own.
  //
  // One CSV event line as the hub wrote it (Latin-1), under `eventSaveLock`.
  // The line's double quotes are replaced by blanks in place; `controllerId`
  // goes into id_controlador (the history import passes 0). 0 stored,
  // already stored or skipped; 1 fewer than 3 fields (or a line longer than
  // a hub writes); 7 no layout for its field count, or the database refused
  // a value of the event; 2004 no person name; 40 a database failure (the
  // caller keeps the file). `text`, when given, receives why the line was
  // refused or failed, which is then logged at debug only: the caller tells
  // the operator (the import logs one line per file); without it the reason
  // is logged at its level.
  int VANTOR_EVENTO_Save(cBD* db, char* line, int controllerId, u_string* text);
  // The same without taking the lock (the caller holds it). With `ahead`, a
  // new event's writes are held there and 0 returned; writes held there by
  // the previous line go with this line's first look-ups, and what became
  // of them is set in it (event_write_ahead.h).
  int VANTOR_EVENTO_Save_01(cBD* db, char* line, int controllerId, u_string* text,
                            EventWriteAhead* ahead = nullptr);
  // Stores one parsed event once, with its metadata row and the CSV line
  // (UTF-8) it came from; completes the metadata of an event already stored.
  // Runs the side effects for a new event of a type that moves a credential.
  // 0, 2004, 7, 40, or the credential lookup's failure; `reason` as `text`
  // above.
  int VANTOR_EVENTO_Save2(cBD* db, tpEVTSalvarBd* event, int controllerId, const char* csvLine,
                          u_string* reason = nullptr, EventWriteAhead* ahead = nullptr);
  // Reads what became of the writes `ahead` holds (sent on `db`'s
  // connection) and sets it in `ahead`; nothing when it holds none.
  void FinishHeldEventWrites(cBD* db, EventWriteAhead& ahead);
  // What became of held writes, once read (`held.sent`): the occupancy lock
  // they held released, the change announced, or the failure noted; set in
  // `ahead.sent`.
  void SettleHeldEventWrites(HeldEventWrites& held, EventWriteAhead& ahead);
  // The owner's and the credential's database ids of a new event from the
  // hub's numbers its line carries (where the line did not give them): 0,
  // or 40 when the owner's look-up failed. A credential not found is left
  // to the card look-up.
  int ResolveHubNumbers(cBD& db, tpEVTSalvarBd& event, u_string* reason);
  // Side effects of a new event whose credential is known: the credential's
  // presence status (with occupancy) and the visitor's visit and badge; the
  // second writes the event's visit id (0 when none) into `visitId`.
  // Both run their statements on `db`'s connection. The presence step
  // leaves a credential whose stored status is not older than the event as
  // it is, and hands the event on to the occupancy step. On a visitor's
  // exit the visitor step marks the visitor's credentials issued up to the
  // event for removal from the hub, and the visitor too when none was issued
  // after it.
  //
  // Each returns 0 when it did its work, also when there was nothing to do
  // (a time that cannot be read, a visit or credential not found), and 40
  // when the database failed it, with the database's reason in `reason`
  // (when given): the caller then stores no event, and the next try does
  // the event again. Each is safe to repeat: an event done once changes
  // nothing more the second time (times only move forward; what is revoked
  // or removed already is not revoked again).
  int VANTOR_EVENTO_UpdateMidiaStatus(cBD* db, tpEVTSalvarBd* event,
                                      std::string* reason = nullptr);
  int ProcessInformationVisitor(cBD* db, tpEVTSalvarBd* event, int* visitId,
                                std::string* reason = nullptr);
  // The occupancy of one access event (stored or live): the row of its
  // credential and zone in tbllotacao takes the event when it is later than
  // the row's last one of the same direction; each write is announced on the
  // event bus as "SAVECAPACITY". Runs on `lender`'s connection when given,
  // else on one of its own. A null event is logged and ignored. 0, or 40
  // with the database's reason as above.
  int ProcessEventInformation(tpVantorEvento* event, cBD* lender = nullptr,
                              std::string* reason = nullptr);
  int CheckLotacao(tpVantorEvento* event, cBD* lender = nullptr, std::string* reason = nullptr);
  // The occupancy step's statements for `event` (its credential known), for
  // the caller to run in one transaction: the lock of its credential and
  // zone, held until the transaction ends, then the write of its row. The
  // row is looked up on `db` first unless `knownRowId` gives it (0 for
  // none); one that was found is updated, else it is inserted unless another
  // writer's came in meanwhile, which is then updated. `topic` is the bus
  // topic of the change; 0, or 40 with the database's reason (the look-up).
  int OccupancyWrites(const tpVantorEvento& event, cBD& db, const int* knownRowId,
                      std::vector<cBD::PipelineCall>& writes, const char** topic,
                      std::string* reason);
  // The look-up of the occupancy row of `event`'s credential and zone.
  static cBD::PipelineCall OccupancyRowCall(const tpVantorEvento& event);
  // "SAVECAPACITY" on the event bus under `topic` (nothing when null).
  void AnnounceOccupancyChange(const char* topic);
  // The presence, occupancy and visitor writes of a new event whose
  // credential is known, built but not run, for the storing road to send
  // with the event's own row in one transaction, in this order: all empty
  // when the event's time cannot be read (no side effect). What they read
  // (the occupancy row, a visitor's badge and an exit's count of the
  // visitor's credentials) goes in one round trip with the load of the
  // credential's copies the event's row keeps (`credential`, when
  // `credentialLoaded`). The occupancy's statements take the lock of its
  // credential and zone (OccupancyWrites). 0, or 40 with the database's
  // reason (a read).
  struct SideEffectWrites {
    std::string presence;
    std::vector<cBD::PipelineCall> occupancy;
    const char* topic = nullptr;
    tpMIDIA_FULL credential;
    bool credentialLoaded = false;
    // The visitor step's writes (those of ProcessInformationVisitor), sent
    // after the others, and the visit it found (0: none).
    std::vector<cBD::PipelineCall> visitor;
    int visitId = 0;
  };
  int SideEffectWritesOf(cBD* db, const tpEVTSalvarBd& event, SideEffectWrites& out,
                         std::string* reason);
  // The JSON road: every object of the events file's "data" array, in order,
  // under `eventSaveLock` held for the whole array. 40 as soon as one save
  // returns 40 (the rest is not stored); otherwise the last save's result
  // (0 for an empty array). `report`, when given, collects the refused
  // events and the reason of a 40, which are then logged at debug only.
  int VANTOR_EVENTO_Save(cBD* db, nlohmann::json& file, EventFileReport* report = nullptr);
  // The same over events handed one at a time, as an events file is read:
  // `events` calls the sink with each, in order (with the reason when the
  // element was refused before it became an event: `refused` not empty), and
  // stops once the sink returns false.
  using JsonEventSink = std::function<bool(nlohmann::json& event, const std::string& refused)>;
  int VANTOR_EVENTO_SaveEach(cBD* db, const std::function<void(const JsonEventSink&)>& events,
                             EventFileReport* report = nullptr);
  // One event object: 0 stored or already stored (its metadata completed);
  // 7 no numeric "uidc", a "date" that is no date-time, or a value the
  // database refused; 40 a database failure. `reason` as `text` above.
  int VANTOR_EVENTO_Save_01(cBD* db, nlohmann::json& event, u_string* reason = nullptr);
  // Import of the uploaded history envelopes.
  // One pass over the client's uploaded folder and the two shared older
  // ones: each envelope's CSV and JSON event files are stored and the
  // envelope moves to its processed folder, unless a database failure or a
  // failure of this machine (temporary files, decompression output) keeps it
  // for a later pass (the next one when the database went away, otherwise
  // after a wait that grows while the failure repeats). An envelope that
  // can never be imported moves to its rejected folder. Runs on the history
  // worker.
  void SincHistorico_Process_Master_UploadedData();
  void SincHistorico_Process_Master_UploadedData_Client(cBD* db);
  void SincHistorico_Process_Master_UploadedData_Legacy(cBD* db);
  // One folder pair; both paths end in "/".
  void SincHistorico_Process_Master_UploadedData_01(cBD* db, const u_string& folder,
                                                    const u_string& processedFolder);
  // One decoded events file, of at most history_max_events_per_file lines
  // or events (the rest is refused, logged once). The refused events are
  // logged in one line per file, with the first one's reason; `report`,
  // when given, also receives the reason of a 40.
  // CSV: 0 read to its end; 22 it cannot be opened; 40 a save failed on the
  // database (the rest of the file is not read).
  int SincHistorico_Process_Master_UploadedData_Process_CSV(cBD* db, const u_string& path,
                                                            const u_string& envelopeName,
                                                            EventFileReport* report = nullptr);
  // JSON: 7 not a valid events file; 22 it cannot be read; else the JSON
  // save's result.
  int SincHistorico_Process_Master_UploadedData_Process_JSON(cBD* db, const u_string& path,
                                                             const u_string& envelopeName,
                                                             EventFileReport* report = nullptr);
  // Access-event work no worker runs yet.
  // Rebuilds tbllocalvantor, the number of stored events per year, month and
  // location, at most once a day (a non-zero `force` rebuilds anyway). 0 when
  // it is up to date or was rebuilt; 1 when the rebuild failed (the next call
  // tries again).
  int VANTOR_tbllocalvantors(int force);
  // The long-task pass: the pull of the hub's stored event log, then the
  // repair of recent events' user ids. Does nothing while the one-time tasks
  // are pending or a resynchronisation runs. With `lender` both run on its
  // connection (borrowed, left open); null: on connections of their own.
  void DoTasksLong(cBD* lender = nullptr);
  // Pulls at most one event of the hub's stored event log: stores it through
  // the CSV save and deletes it on the hub, or hands it back to be offered
  // again later; loads TimerSincHistorico with the wait its outcome calls
  // for. Opens its connection (or the lender's) only at the save.
  void SincHistorico(cBD* lender = nullptr);
  // Gives recent events whose credential now belongs to another user that
  // user, where the credential still holds the codes the event recorded (at
  // most 100 events a run, newest first); each change leaves an audit row in
  // tblvantorsm.
  void SincHistorico_Process_Check_InvalidData(cBD* lender = nullptr);

  // Checks of the stored data (integrity/) ------------------------------------
  // Disables the media whose validity date has passed (queued for the hub).
  // On `lender`'s connection when given (borrowed), else on its own.
  void VANTOR_checkMidiaValidade(cBD* lender = nullptr);
  // Keeps the login permission tables in step: permissions of modules that
  // are gone, and the media modules of access groups the directive store
  // does not know, are removed. Does nothing while the index check runs.
  // Failures are logged, not reported.
  void VANTOR_CheckTableLogins();
  // Periodic checks of the task runner (integrity/). Each runs on
  // `lender`'s connection when given (borrowed, never closed or reopened),
  // else on connections of its own; none reports to its caller. Failures go
  // to the log once per outage (`outages`) and, where a check writes
  // records, to the "task" channel.
  //
  // Deletes the rows of the audit trail, the cloud log and the task runs
  // older than 30 days, and of the user-action log and the statistics older
  // than 180 days.
  void VANTOR_checkOldSystemLogs(cBD* lender = nullptr);
  // Media whose user row is gone (or that name none) leave the hub before
  // their rows go: one a hub may hold is marked for removal from the hub;
  // once a gone person's media hold no hub id, the hub user records they
  // remember (user_id_ct, and the ids their writes in flight named) are
  // erased unless a row holds that id again; then the rows are deleted with
  // their template photos. Registration-only media marked for removal are
  // marked removed.
  // Does nothing while the index check runs. Always 0.
  int checkOrphanMedia(cBD* lender = nullptr);
  // Visits open more than 10 days are closed, at most 100 a run.
  void VANTOR_checkVisitantes_BaixaAutomaticaVisita(cBD* lender = nullptr);
  // Visitors' credentials leave the hubs: media of visitors not edited for 5
  // days and visitors on a hub without media are marked for removal, badge
  // descriptions are completed, and visitor media removed from the hub are
  // deleted.
  void VANTOR_checkVisitantes(cBD* lender = nullptr);
  // Deletes events and occupancy rows dated more than 5 minutes after the
  // network time or on or before 2005-01-01, unless the network time is
  // missing or far from the database's clock.
  void CheckVantorInvalidDateEvents(cBD* lender = nullptr);
  // Facial events get the id of their medium's row (their medium number).
  void CheckVantorFacialMidiaId(cBD* lender = nullptr);
  // Push-button events become type 29, line-error and reader-not-found
  // events type 9, their person and medium fields emptied.
  void CheckVantorBotEvents(cBD* lender = nullptr);
  // Ends connections of another client of the server's role to the suite's
  // databases that stayed idle more than 2 minutes, keeping the oldest of
  // each address; the server's own connections are never ended.
  void Database_CloseIdleConnections(cBD* lender = nullptr);
  // The duplicate-id check of the start-up maintenance
  // (integrity/duplicate_table_ids.cpp): every table of its list must hold
  // each id once. Surplus rows are deleted, up to `limit` a pass; the users
  // and the media are only counted, never repaired. 0 when every table is
  // clean (a table that does not exist counts as clean); 40 at the first
  // table that is not.
  int _CheckDuplicateIdAll();
  int _CheckDuplicateId(const u_string& table);
  // Surplus rows of ids that occur more than once in `table`, counted on
  // the report connection up to 4; 0 also when the table (or its id) does
  // not exist; -1 on any other failure.
  int HasDuplicatedId(const char* table);
  // One repair pass, in one transaction on the main connection: up to
  // `limit` surplus rows deleted, one row of each id kept. 0 when it ran
  // (`deleted`, when given, says how many rows went); 40 when it failed
  // (nothing changed).
  int DeleteDuplicateId(const char* table, int limit, int* deleted = nullptr);
  // The reference-data seeding of the start-up maintenance
  // (integrity/reference_data*.cpp): the lookup tables are brought in line
  // with the files of the database scripts folder (setting db_scripts_dir),
  // one file per table. Rows the files lack are inserted, rows that differ
  // are corrected, rows only the database holds are left alone. The driver
  // runs the members in order: 0 when every member succeeded, 1 at the first
  // that failed (a file missing or refused, a statement that failed: record
  // in "task", then the retry pause).
  int checkTable_DadosPreCadastrados();
  // The file `path` of `table`, read into `file`: 0 when it names `table`
  // and holds a "data" array of row objects; 1 otherwise, after its record
  // and the retry pause.
  int checkTable_DadosPreCadastrados_CheckDataFile(const char* table, u_string& path,
                                                   nlohmann::json& file);
  int checkTable_DadosPreCadastrados_contatos_tipo();
  int checkTable_DadosPreCadastrados_devclasses();
  int checkTable_DadosPreCadastrados_devsubclasse();
  int checkTable_DadosPreCadastrados_devtypes();
  int checkTable_DadosPreCadastrados_localtipo();
  int checkTable_DadosPreCadastrados_tblac_midia_tipo();
  int checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro();
  // The system logins, matched by login without accents, letter case and
  // surrounding blanks; a login found keeps its passwords.
  int checkTable_DadosPreCadastrados_zavt_login();
  // Nothing to seed (always 0): the login groups and permissions are the
  // installation's own.
  int checkTable_DadosPreCadastrados_zavt_login_grupos();
  int checkTable_DadosPreCadastrados_zavt_login_modulos_v2();
  int checkTable_DadosPreCadastrados_zavt_login_grupo_permissao_v2();

  // Media migrations (migration/) ---------------------------------------------
  // The media-table upgrade (migration/media_upgrade.h) while
  // `pendingMediaUpgrade` is set: media rows linked to persons and vehicles,
  // and each person's data consolidated. 0 when done (the flag then clears;
  // later calls return at once); otherwise the failed step's result (40, or
  // 7 when a row names no person), the flag left set. With `lender` every
  // statement runs on its connection, never closed or reopened; null: on
  // connections of its own.
  int tblMidiasUpgrade(cBD* lender = nullptr);
  // The contacts migration (migration/contacts_*.cpp): phone numbers and
  // e-mail addresses that units and the media of persons still keep in
  // their own columns become rows of contatos, the media's contacts go to
  // their persons once the media have one, and contacts whose owner is gone
  // are deleted, up to 50 of each owner kind per run. Every run scans the
  // tables again. With `lender` every statement runs on its connection,
  // which is neither closed nor reopened; null: connections of their own.
  // The driver: 0 when all four steps ran, 1 when a move failed (the later
  // steps wait for the next run).
  int VANTOR_CheckTable_contacts(cBD* lender = nullptr);
  // The moves: 0 when nothing is left to move, 40 when a statement failed
  // (what moved before stays; a later run goes on from there).
  int VANTOR_CheckTable_contacts_MoveFromTblUsuarios(cBD* lender = nullptr);
  int VANTOR_CheckTable_contacts_MoveFromTblMedias(cBD* lender = nullptr);
  int VANTOR_CheckTable_contacts_MoveFromMediaToPerson(cBD* lender = nullptr);
  // Always 0: a failed scan or deletion leaves its contacts for a later run.
  int VANTOR_CheckTable_contacts_RemoveOrphans(cBD* lender = nullptr);

  // The task queue and its runner (tasks/) ------------------------------------
  // The start-up sequence's step for the task tables: not before the
  // retry stopwatch shows kTaskTablesStartWaitMs (non-zero, "not yet"),
  // then the tables' schema step once per server object (its result when it
  // fails, the stopwatch restarted). 0 once done.
  int DB_TASKS_Init();
  // The task tables' step of the schema chain.
  int DB_TASKS_CheckTable();
  // The index check (tasks/index_check.cpp) under `running.indexCheck`, the
  // index stamp stored when it succeeded: 0, or 1 on failure.
  int tkcheckIndex();
  // Drops the hash indexes of earlier builds and queues every missing index
  // of this build as a task. 0; 1 when the old indexes could not be listed
  // or dropped; 40 when a task could not be queued. True ends the process
  // (exit code 0) after a successful check.
  int CheckIndex(bool endProcessWhenDone);
  // The one-time work after start-up (tasks/task_runner.cpp), reached
  // through RunOneTimeStartupTasks: the login modules, the media-table
  // upgrade, media validity and the contacts migration, then the cadences'
  // stopwatches started and `pendingOneTimeTasks` cleared. Always 0.
  int DoTasks_OneTime_WhenStartup();
  // One pass of the task runner (the task worker of the server's slot):
  // nothing while the one-time work is pending; otherwise the due SQL rows
  // of tbltasks are started (the server's own statements run, every other
  // SQL row is refused: tasks/task_commands.h; rows of the other types are
  // not read), then the periodic checks whose cadence has come
  // (tasks/check_groups.h), all on `taskConnection`.
  void DoTasks();
  // The older report launcher for this server's own client: the pending
  // jobs of `format` ("" any), each run as "<program> -report2 <job id>".
  // Nothing calls it. Always 0.
  int Tasks_CheckReport(const char* format);
  // The task queue (tasks/task_queue.cpp, tasks/task_execution.cpp).
  // Queues `task` (a new row when its id is 0, filled with the new id; an
  // update of that row otherwise), its command stored enciphered. A new
  // task whose type, description and command match a pending one is not
  // queued: 0, id left 0. 0 written; -1 refused (a text longer than its
  // field) or failed (logged). With a connection the writes run on it; with
  // none on one of its own.
  int DB_TASK_AddOrUpdate(cBD* connection, tpDBTASK* task);
  // Queue an SQL text (type 1) or a program with its arguments (type 2):
  // the new task's id; 0 when a pending task of that type has the
  // description and the command; -1 refused or failed. The description is
  // at most 99 bytes, the command at most 2047. With a connection the SQL
  // task's writes run on it, as DB_TASK_AddOrUpdate's do. The runner runs
  // only the SQL statements of tasks/task_commands.h, and no program task.
  int DB_TASKS_Add_PGBD_SQL(const char* description, const char* command, uint32_t dependencyId,
                            cBD* connection = nullptr);
  int DB_TASKS_Add_Shell(const char* description, const char* command, uint32_t dependencyId);
  // One run of a task the runner has started (id, stored command, log row
  // id 0), recorded in a new row of tbltasks_log. SQL: the statement's row
  // count; 0 when its failure counts as done (what it creates is there
  // already, what it names is not); negative when it failed and is retried
  // 5 minutes later. Program: its exit status, negative when it did not
  // start.
  int tktasks_01(tpDBTASK* task);
  int tktasks_02(tpDBTASK* task);

  // Console jobs (console/) ---------------------------------------------------
  // The clean-up of the maintenance jobs, on the installation's database:
  // purges old log rows (VANTOR_checkOldSystemLogs), drops the copies a
  // table repair leaves ("<table>_cpy", "_old", "_tmp") while the table
  // itself is there, and drops tblvantors60dias. 0; 1 when a table could
  // not be dropped (said with the database's reason, the others still
  // dropped); a table list that cannot be read ends the process with exit
  // code 1.
  int VANTOR_DeleteTempTables();

  // The start, the start-up sequence and the tick (app/) ----------------------
  // The server's start on the main thread (the clock and database-name
  // checks, the history folders, the first records), and the last step of
  // its start-up sequence (the pass's buffers, the live events).
  void SincStart();
  void SincStart_01();
  void StartSincData();
  // Worker A while `pendingStartup` is set; clears it once every step passed.
  void Sinc_CheckAndExecute();
  // Worker B once start-up is done: 0, or the data step's non-zero result.
  int tkSincBdCommand();
  // The one-time start-up tasks behind `oneTimeTasksGate`: the tick and the
  // history worker both ask; 0 once they are done, non-zero while the other
  // worker is running them.
  int RunOneTimeStartupTasks();
  // Resynchronisation requests: marker rows '8' (partial) and '3' (full).
  // 0 when the check is done; 1 after a database failure (already paused).
  int tkSincBdCommand_CheckResinc();
  // Partial mode (marker '8'): `optionWord` protects the hub counters of its
  // set bits. 0 done; 1 the hub could not be used or refused a command.
  int tkSincBdCommand_Sinc08(int optionWord);
  // Full mode (marker '3'). 0 done; the hub command's result when the hub
  // could not be used; 1 when its attempts ran out.
  int tkSincBdCommand_Sinc03();
  // The start-up maintenance (app/startup_maintenance.cpp): the minimum
  // client versions, the build-version check, the reference data and the
  // duplicate-id check, in this order, until all four have succeeded once
  // for this server object. 0 done; otherwise the failing step's result
  // (`watchRetry` restarted, the later steps not run).
  int Maintenance_Init();
  // The build-version check of the start-up maintenance: brings a database
  // whose stored build stamps differ from this build's through the schema
  // check, the default access groups and the index check, once per server
  // object. 0 up to date; the configuration read's result when the stored
  // stamp cannot be read; 40 when the schema or the index check failed.
  int checkBuildVersion();
  // The schema check: runs its chain of steps while `pendingTableCheck` is
  // set, then clears it. 0 when it is done or nothing is pending, otherwise
  // the result of the step that failed. With 0 as argument a successful
  // check ends the process (exit code 0).
  [[nodiscard]] int CheckTable(int endProcessWhenDone);

  // Members ------------------------------------------------------------------
  int32_t clientId;
  int32_t slot = 0;  // set by the container before the workers start
  // The client's configuration with its hub handle: made by the constructor,
  // kept until the process ends.
  ZAVT::zavt_vantor* config = nullptr;
  // What fails now on each road of this server, so that each outage is told
  // once (outage_report.h); every thread of the server reports to it.
  OutageReport outages{clientId};
  // Where the server stands in its one-time steps, and the long work other
  // rooms step aside for: every room reads them.
  StartupSteps startupSteps;
  RunningWork running;
  // The state each subsystem keeps, one group each, touched by its own room
  // and the rooms above it; each header says which thread owns what and
  // which lock guards what.
  SyncPassState syncPass;      // sync/: the synchronisation pass
  EventRoadState eventRoad;    // events/: history, event storage, live events
  IntegrityState integrity;    // integrity/: the duplicate hub-id check
  MigrationState migration;    // migration/: the media upgrade, the contacts
  TaskRunnerState taskRunner;  // tasks/: the task runner and its check groups
  SyncTickState tick;          // app/: the synchronisation tick, the resync modes

  // Guards the eight channels below (and the observer).
  mutable std::mutex statusLock;
  StatusChannel::Observer statusObserver;  // guarded by statusLock
  StatusChannel kordex{"kordex", statusLock, &statusObserver};
  StatusChannel sinc{"sinc", statusLock, &statusObserver};
  StatusChannel hist{"hist", statusLock, &statusObserver};
  StatusChannel info{"info", statusLock, &statusObserver};
  StatusChannel startup{"startup", statusLock, &statusObserver};
  StatusChannel task{"task", statusLock, &statusObserver};
  StatusChannel tasklong{"tasklong", statusLock, &statusObserver};
  StatusChannel evtonline{"evtonline", statusLock, &statusObserver};

 private:
  // The hub address from the local devices service (server mode "nuvem2").
  void LookUpHubAddress(std::string* hubAddress);
  // Cuts this server off the hub event callback (the destructor).
  void EndLiveEvents();
  // Made by LiveEventUserData (under its lock), never freed.
  LiveEventTarget* liveEventTarget_ = nullptr;
  // Keeps the buffers of `sdkMedia` for the life of the process.
  void KeepMediaBuffers();
};

// The hub event callback of the server (registered by
// VANTORSERVER_Eventos_Init; `userData` is the server's LiveEventUserData()).
// An event after the server was destroyed is ignored. Type 18 is
// ignored at once; an access event has its credential looked up; one of the
// types that move a credential, with a credential the database knows, raises
// "count" of "evtonline" and goes to the occupancy step. Writes no event row.
// Always 0.
int KORDEX_Eventos_ModoServico(void* userData, tpKORDEX_SDK_VANTOR_EVENT event);

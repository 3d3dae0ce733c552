#pragma once
// The synchronisation pass of users and media (cVantorServer::SincData): the
// state of one pass and its stages, shared by the files of the pass.
// sinc_pass.cpp drives the pass and counts what waits; sinc_user_writes.cpp
// writes the users a batch at a time; sinc_media_writes.cpp removes and
// writes the media.
//
// The pass works in a fixed order: users removed, media removed, then users
// written a batch at a time, each batch followed by its media. What it counts
// and what it works on use the same conditions (sinc_queues.h), so a hub with
// nothing to do gets an idle pass; a count that fails is a database failure,
// never a zero. A row new on the hub has its hub id chosen and stored before
// the write (sinc_hub_ids.h), so a lost reply or a restart rewrites the same
// record and a new row never takes an id another row keeps. A row the hub
// refuses for its own content keeps its reason and lets the rows behind it
// through; a hub that does not answer cuts the pass short. Every mark is
// tested, and a mark after a hub write only lands on a row that did not
// change while the hub worked. A statement about one row that the database
// refuses for the row's own text (a character its encoding cannot hold) is a
// refusal of that row too, never a database failure that ends the pass.
//
// The pass runs on the synchronisation worker's thread, on the worker's kept
// connection; nothing here is shared with another thread but the server's
// own counters and channels.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/vantor_user_loader.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_report.h"

class cKORDEX_CMD;
class cVantorServer;
struct tpMIDIA_SINC;

// The name the pass goes by in the log and the status records.
inline constexpr const char* kSincPassFunc = "SincData";

// The owner hub id column of a batch of user rows, which have none
// (SincPass::reserveBatchHubIds).
inline constexpr int kSincNoOwnerColumn = -1;

// How a stage of the pass ended: done (the pass goes on), or cut short (the
// pass ends), plainly or after a hub command failure that the pass's end
// reports once more. For one row of a stage, done means the stage goes on
// with the next row.
enum class SincStage { done, cut, cutWithError };

// One batch of users read for writing.
struct SincUserBatch {
  vantor::db::PgResult rows;
  int count = 0;
  // A text of the batch could not be read in the session's encoding: the
  // rows hold the ids only, and each user is loaded alone, so that only the
  // one that cannot be read is refused. Columns then: id, hub id, and the
  // code and edit time as SQL literals.
  bool loadEach = false;
  std::map<uint32_t, uint32_t> reservedIds;  // user id -> hub id reserved with the batch
};

// One user on its way to the hub.
struct SincUserWrite {
  tpUSER user;
  // The hub id reserved for the user in this pass, or 0: a user new on the
  // hub gives it back when the hub makes nothing under it.
  uint32_t reserved = 0;
  // The condition that keeps every mark off a row changed since it was read.
  std::string unchanged;
  bool isNew() const { return reserved != 0; }
};

struct SincPass {
  // Constant after construction.
  cVantorServer& s;
  cBD db;  // on the synchronisation worker's kept connection
  cKORDEX_CMD* hub;
  SincReport report;

  char current[1024] = "";  // the work text of the progress and failure records
  // The last hub command's error class and text.
  char errorText[1024] = "";
  int errorClass = 0;

  uint32_t usersAfter = 0;  // users are taken in id order; a refused one stays behind
  bool firstBatchDone = false;
  std::set<uint32_t> mediaSeen;  // media this pass took up already
  int mediaWritten = 0;
  int mediaToWrite = 0;  // as counted at the start of the pass
  // The lock on the choice of media hub ids, held by the media removals
  // over one batch; a failure that ends the stage lets go of it before the
  // pass pauses, so another process's reservations never wait out a pause.
  std::optional<SincHubIdsLock> mediaIdsLock;

  explicit SincPass(cVantorServer& server);

  void record(int ret, int line, const char* desc);
  bool connected();
  // Runs a statement that must land; its row count, or -1.
  int run(const std::string& sql);
  // The integer of a one-cell statement (count of marked rows), or -1.
  int runCount(const std::string& sql);
  // Reserves hub ids, in one statement, for the rows of a batch `result`
  // that have none, leaving out those in `skip`: its columns hold the row's
  // id, its hub id and its code and edit time as SQL literals, and for
  // media `ownerHubIdCol` the hub id of the user each is written under,
  // which it is filed under from then on (kSincNoOwnerColumn for users).
  // False when the statement failed.
  bool reserveBatchHubIds(const char* table, pg_result* result, int rows,
                          std::map<uint32_t, uint32_t>* reserved, int idCol, int hubIdCol,
                          int sincCol, int editedCol, const std::set<uint32_t>* skip,
                          int ownerHubIdCol);

  // The database's last error as the failure's text (kept in `current`),
  // headed by `step` when given: it tells this failure apart from another of
  // the pass that has the same line number.
  std::string databaseError(const std::string& step = "");
  // Ends a stage, or the work on a row, on a failure: `text`, when not
  // empty, goes to the log (naming `row` when given) and to the status
  // record at `line`, through SincReport::cut or hubCut when it ends the
  // pass; a text left empty was reported where it arose. Then the pass
  // waits `pauseMs` (a cadence). Returns `end`.
  SincStage fail(SincStage end, int line, const std::string& text, int pauseMs = 0,
                 const std::string& row = "");

  // The stages, in the order the pass runs them after the users' removal
  // (SincData_Check_Delete_User).
  SincStage mediaDeletes();
  // One batch of media removals (up to 20, oldest edit first); `more` says
  // whether another batch may hold rows.
  SincStage mediaDeleteBatch(std::set<uint32_t>* seen, bool* more);
  // Writes the next batch of users (up to 50, in id order after
  // `usersAfter`); `more` says whether the batch held any.
  SincStage userBatch(bool* more);
  // Writes the media waiting to be sent whose owners' ids are above
  // `ownersAfter` and at most `ownersUpTo` (all of them when 0).
  SincStage mediaWrites(uint32_t ownersAfter, uint32_t ownersUpTo);

  // The steps of the stages. A step of one row returns nothing while the
  // row's work goes on, done when the stage goes on with the next row, or
  // how the stage ends.

  // The user writes (sinc_user_writes.cpp).
  std::optional<SincStage> readUserBatch(SincUserBatch* batch);
  SincStage writeUser(const SincUserBatch& batch, int row);
  void showUserProgress(int row, int rows);
  std::optional<SincStage> loadUser(const SincUserBatch& batch, int row, SincUserWrite* w);
  std::optional<SincStage> reserveUserHubId(SincUserWrite* w);
  std::optional<SincStage> sendUser(SincUserWrite* w);
  std::optional<SincStage> markUserWritten(const SincUserWrite& w);
  SincStage eraseUserCounters(const SincUserWrite& w);
  // Notes on the user's row why it was refused; it waits until someone
  // edits it (its edit time is part of the note). `unchanged`, when given,
  // keeps the note off a row that changed since it was read. `releasedHubId`,
  // when not 0, is the hub id reserved for the user in this pass: the row
  // gives it back, as nothing was made on the hub under it. False when the
  // note could not be written.
  bool refuseUser(uint32_t userId, const std::string& reason, const std::string& unchanged,
                  uint32_t releasedHubId = 0);
  // Names a user without a name, clearing its refusal so that a later pass
  // sends it under the new name. True when the user was renamed.
  bool nameFixUp(uint32_t userId, uint32_t releasedHubId);
  // Takes a user's record made in this pass off the hub again.
  bool undoUser(uint32_t hubId, uint32_t userId);

  // The media stages (sinc_media_writes.cpp).
  SincStage deleteMedium(pg_result* rows, int row, int count, std::set<uint32_t>* seen,
                         bool* fresh);
  std::optional<SincStage> takeMediumOffTheHub(uint32_t mediaId, uint32_t hubId);
  SincStage writeMedium(pg_result* rows, int row, int count,
                        const std::map<uint32_t, uint32_t>& reservedIds, tpMIDIA_SINC* record,
                        bool* fresh);
  void showMediaProgress();
  std::optional<SincStage> loadMedium(pg_result* rows, int row,
                                      const std::map<uint32_t, uint32_t>& reservedIds,
                                      tpMIDIA_SINC* record);
  SincStage sendMedium(tpMIDIA_SINC* record);
};

// The count of the media to remove, as the media removals and the pass's
// count both read it.
extern const std::string kSincCountMediaDeletes;

// The debug printer's switches and lines of the pass.
bool SincPassAnyDebug();
bool SincPassDebugAll();
void SincPassDebugLine(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The share of the pass done, in percent.
float SincPassPercent(const cVantorServer& s);

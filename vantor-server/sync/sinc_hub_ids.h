#pragma once
// Hub ids of rows new on the hub, chosen by the database before the write.
//
// A row new on the hub gets its hub id here and keeps it in id_controladora
// before the hub is asked for anything; the write then names that id, as the
// write of a row already on the hub does. A reply lost after the hub made the
// record, or a process killed while the hub held the write, leaves the row
// still to send with that id, so the next attempt writes the same record
// again instead of making another that no row knows. And since the id is
// one that no row of the table holds, whatever its code, a new row never
// takes an id that a row not yet rewritten keeps (after a partial
// resynchronisation the hub has forgotten its records but the rows keep
// their ids), nor one of a row still on its way off the hub.
//
// Which users' hub ids a reservation holds. This is the one place that
// says it; the other places point here.
// - An id a user row holds is held.
// - A card on the hub hangs under a hub user record. A newcomer written
//   under that record's id would take the card over: it would open as the
//   newcomer's. So an id a card may hang under is held as well, whatever
//   became of the person it belonged to (deleted, removed, or under another
//   id now).
// - A card remembers in user_id_ct the id it is filed under. The
//   reservation of its hub id stores it, before its first write goes out:
//   the hub may file the card there however late its answer comes. The
//   mark of every answered write stores it again. A user's write stores it
//   on the user's cards, but for a card still on the hub under another
//   user's record: that one keeps the old id until its own rewrite is
//   answered.
// - A card remembers the ids its unsettled writes name, a row per card and
//   id in kSincHubUsersInFlightTable, apart from the card rows, which other
//   programs copy, with the number of writes sent under that id whose
//   answer has not come (unanswered). Before a write of a card already on
//   the hub goes out under an id it is not filed under,
//   SincHoldHubUserOfAWrite stores the id, or counts one more write. The
//   write's own answer counts it off (SincSettledMarkSql, or
//   SincCountAnswerOfAWrite when its mark does not apply or the hub
//   refused it), and so does a send that surely never acted on the hub:
//   the link was not usable, the SDK refused the write before sending it,
//   or the hub answered busy to every try. A write that went out and got
//   no reply (none within the SDK's reply time-out, or one lost or
//   unreadable: KORDEX_SDK_MediaAdd's sentUnanswered) stays counted, as
//   the hub may still act on it, however late.
//   The mark of an answered write deletes the card's rows that no
//   unanswered write names: the card is then where that write put it. A
//   row an unanswered write names stays, whatever later writes' answers say
//   (a hub may hold one process's write while it answers another's). So a
//   write with no reply in time keeps its id held for as long as the card
//   is on the hub, as one whose process was killed before the answer came
//   does: that is its cost. A row whose write was answered after the card
//   row changed stays until a later write's answer settles it: the hub may
//   have filed the card there last. A card given to a third person while a
//   rewrite is unanswered holds all of them.
// - Both memories hold only while the card holds a hub id (id_controladora
//   > 0). The card's removal from the hub, answered, gives the hub id back,
//   and the ids it remembered are free then. The memories stay, for the
//   orphan check to erase what they name once the owner is gone, until a
//   new hub id's reservation starts both afresh.
// - The schema check (schema/schema_media_tables.cpp) brings cards of an
//   earlier build in: a card on the hub that remembers nothing gets its
//   owner's hub id; one whose row still waits to be written under an owner
//   it is not filed under holds that owner's id, since the earlier build may
//   have sent that write. The orphan check (integrity/orphan_media.cpp)
//   takes the cards of a deleted person off the hub, then the bare user
//   records they remember; it also drops the writes in flight of card rows
//   deleted outright, which nothing reads.
// - A reservation looks each id it considers up in both memories by index:
//   the index set's index on the ids the cards on the hub are filed under
//   (user_id_ct), once the index check has built it, and the in-flight
//   table's own index. The cards whose owner holds their id are never
//   read.
//
// Choosing a free id and storing it are one statement, but two writers
// (two processes over one database) could still read the same free id at
// once. Both reservations therefore take a transaction-scoped advisory lock
// per table first (pg_advisory_xact_lock): a second writer waits until the
// first has stored its ids, then reads them held.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class cBD;

enum class SincHubIdReservation {
  reserved,  // the row holds the id now
  changed,   // the row changed (or got an id) since it was read: not touched
  full,      // every hub id of the range is held by a row
  failed,    // a statement failed; the connection holds the error
};

// The owner hub id a user row's reservation passes: a user is written
// under no other record.
inline constexpr uint32_t kSincUserRowsHaveNoOwner = 0;

// Stores in row `rowId` of `table` ("tblusuarios" or "tblmidias") a hub id
// of the range that is not held (above; the lowest, but for users while the
// index set's index on the ids cards are filed under is missing), provided the row still
// has no hub id and meets `unchanged` (further conditions of the update,
// each starting with " AND "). The id in `hubId` when reserved. A medium
// stores with it `ownerHubId`, the hub user it is about to be written under,
// as the one it is filed under (user_id_ct); a user row passes
// kSincUserRowsHaveNoOwner.
SincHubIdReservation SincReserveHubId(cBD* db, const char* table, uint32_t rowId,
                                      const std::string& unchanged, uint32_t* hubId,
                                      uint32_t ownerHubId);

// A row of a batch that needs a hub id, with the values it was read with:
// its code and edit time as SQL literals (NULL or a quoted text, as
// quote_literal makes them), and a medium's owner hub id: the hub user it is
// about to be written under, stored with its hub id as the one it is filed
// under (kSincUserRowsHaveNoOwner for a user row).
struct SincHubIdRequest {
  SincHubIdRequest(uint32_t row, std::string sinc, std::string edited, uint32_t owner)
      : rowId(row), sincLiteral(std::move(sinc)), editedLiteral(std::move(edited)),
        ownerHubId(owner) {}
  uint32_t rowId;
  std::string sincLiteral;
  std::string editedLiteral;
  uint32_t ownerHubId;
};

// The batch form of SincReserveHubId, one statement for all the rows: each
// row that still has no hub id and still holds the values it was read with
// gets one of the hub ids not held (chosen as by SincReserveHubId), lower
// ids to earlier rows of `rows`. `reserved` maps each row that got an id to
// it; a row left out changed since it was read, or found the range full
// (the per-row form tells which). False when the statement failed; the
// connection holds the error.
bool SincReserveHubIds(cBD* db, const char* table, const std::vector<SincHubIdRequest>& rows,
                       std::map<uint32_t, uint32_t>* reserved);

// The table of the hub user ids that cards' writes in flight name (above):
// midia_id, the card's row id, and user_id_ct, an id one of its writes
// names; both keys of the primary key, and user_id_ct indexed alone. The
// schema check makes it.
inline constexpr char kSincHubUsersInFlightTable[] = "tblmidias_user_ids_ct_in_flight";

enum class SincWriteHold {
  held,      // the id is held, and the write counted among its unanswered ones
  filed,     // the card is filed under the id: nothing to hold
  changed,   // the row changed since it was read: the write must not go out
  failed,    // the statement failed; the connection holds the error
};

// Before a write of medium `mediaId`, which holds a hub id, goes out under
// hub user `userHubId`: the card remembers that id among those of its
// writes in flight, and counts the write as unanswered, unless it is filed
// under the id (above). Committed before the hub is asked, so every process
// sees the id held from then on. Applied only while the row meets
// `unchanged` (as for SincReserveHubId). The card row itself is not
// written.
SincWriteHold SincHoldHubUserOfAWrite(cBD* db, uint32_t mediaId, uint32_t userHubId,
                                      const std::string& unchanged);

// A write of medium `mediaId` that SincHoldHubUserOfAWrite counted under
// hub user `userHubId` has its answer, but no mark that settles it: the
// hub answered after the card row changed, or refused the write, or the
// write never reached it. It is counted off; the id stays held until an
// answered write's mark settles it. False when the statement failed.
bool SincCountAnswerOfAWrite(cBD* db, uint32_t mediaId, uint32_t userHubId);

// SQL assignments of the mark of a medium's answered write, filed under hub
// user `userHubId`: it remembers that id. SincSettledMarkSql settles its
// writes in flight.
std::string SincWriteSettledSql(uint32_t userHubId);

// The mark `update` (an UPDATE of tblmidias, conditions and all) of an
// answered write as one statement that also settles the writes in flight of
// the row it marks (above): the write itself counted off when it was held
// under `heldUserHubId` (0 when it was not held), then every id of the card
// no unanswered write names forgotten. It gives the ids of the rows it
// marks, one row each, as `update` RETURNING id would.
std::string SincSettledMarkSql(const std::string& update, uint32_t heldUserHubId);

// The lock that serialises the choice of hub ids of `table`, taken for the
// session of `db` while the object lives and let go of whatever happens in
// between. Held around the erase of a hub record, from the look at the rows
// that hold its id until the rows are marked, it keeps a reservation (in
// this process or another one over the same database) from giving that id
// to a new row before the record is gone.
class SincHubIdsLock {
 public:
  SincHubIdsLock(cBD& db, const char* table);
  ~SincHubIdsLock();
  SincHubIdsLock(const SincHubIdsLock&) = delete;
  SincHubIdsLock& operator=(const SincHubIdsLock&) = delete;
  // False when the lock could not be taken; the connection holds the error.
  bool held() const { return held_; }

 private:
  cBD& db_;
  const std::string table_;
  bool held_ = false;
};

// SQL condition: the medium `media` (tblmidias or an alias of it) names an
// owner whose row is gone, or none at all.
std::string SincOwnerGoneSql(const std::string& media);

// SQL that gives back a hub id reserved in this pass, as one more assignment
// of an UPDATE of the row (",id_controladora=..."), or "" when `hubId` is 0.
// The row keeps any other id it holds by then.
std::string SincReleaseHubIdSql(uint32_t hubId);

// The number of rows of `table` that hold `hubId`, or -1 when the query
// failed.
int SincRowsHoldingHubId(cBD* db, const char* table, uint32_t hubId);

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
// A card on the hub hangs under the hub user record it was filed under,
// which its row remembers (user_id_ct, set with the card's hub id before
// its first write goes out, and again by every write of a user or a
// medium): a newcomer given that id would be written over that record and
// the card would open as the newcomer's. So a user id no row holds counts
// as held while a card that holds a hub id remembers it, whether the
// card's owner row is gone (a client deleted it: the orphan check,
// integrity/orphan_media.cpp, takes the cards off), was removed (its row
// gave its id back as the removal marked the cards, which a later step
// takes off the hub) or holds another id (the card moved to another
// person and waits to be written again under them: the new owner's own
// write leaves that memory alone). The id frees itself
// when the card's removal or rewrite clears that. Cards an earlier build
// left on the hub remembering nothing get their owner's hub id from the
// schema check (schema/schema_media_tables.cpp). Each id a reservation
// considers is looked up in the cards on the hub by an index of the index
// set, once the index check has built it, so the cards whose owner holds
// their id are never read.
//
// Choosing a free id and storing it are one statement, but two writers
// (two processes over one database) could still read the same free id at
// once. Both reservations therefore take a transaction-scoped advisory lock
// per table first (pg_advisory_xact_lock): a second writer waits until the
// first has stored its ids, then reads them held.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class cBD;

enum class SincHubIdReservation {
  reserved,  // the row holds the id now
  changed,   // the row changed (or got an id) since it was read: not touched
  full,      // every hub id of the range is held by a row
  failed,    // a statement failed; the connection holds the error
};

// Stores in row `rowId` of `table` ("tblusuarios" or "tblmidias") a hub id
// of the range that is not held (above; the lowest, but for users while the
// index set's index on the cards' memory is missing), provided the row still
// has no hub id and meets `unchanged` (further conditions of the update,
// each starting with " AND "). The id in `hubId` when reserved. A medium
// stores with it `ownerHubId`, the hub user it is about to be written under,
// as the one it remembers.
SincHubIdReservation SincReserveHubId(cBD* db, const char* table, uint32_t rowId,
                                      const std::string& unchanged, uint32_t* hubId,
                                      uint32_t ownerHubId = 0);

// A row of a batch that needs a hub id, with the values it was read with:
// its code and edit time as SQL literals (NULL or a quoted text, as
// quote_literal makes them).
struct SincHubIdRequest {
  uint32_t rowId = 0;
  std::string sincLiteral;
  std::string editedLiteral;
  // A medium's: the hub user it is about to be written under, stored with
  // its hub id as the one it remembers.
  uint32_t ownerHubId = 0;
};

// The batch form of SincReserveHubId, one statement for all the rows: each
// row that still has no hub id and still holds the values it was read with
// gets one of the hub ids not held (chosen as by SincReserveHubId), lower
// ids to earlier rows of `rows`. `reserved` maps each row that got an id to
// it; a row left out changed since it was read, or found the range full
// (the per-row form tells which). False when the statement failed; the connection holds the
// error.
bool SincReserveHubIds(cBD* db, const char* table, const std::vector<SincHubIdRequest>& rows,
                       std::map<uint32_t, uint32_t>* reserved);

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

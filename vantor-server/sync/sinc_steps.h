#pragma once
// The steps of the synchronisation pass that work on one row or one group of
// rows: reading a media row into the record a hub write starts from, the
// encoding of clear card numbers, the write of one medium and the removal of
// the users marked for it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub-sdk/kordex_media_commands.h"
#include "platform/media_types.h"

class cBD;
class cVantorServer;
struct pg_result;

// One media row of the media-write query, as the hub write needs it.
struct tpMIDIA_SINC {
  uint8_t enabled = 0;
  uint8_t mediaType = 0;
  uint32_t number0 = 0;   // card number, or the template position
  uint32_t number1 = 0;
  uint32_t mediaId = 0;
  uint32_t hubMediaId = 0;  // 0: not on the hub
  uint32_t ownerId = 0;
  uint32_t ownerHubId = 0;
  uint8_t groups[20] = {};
  char description[64] = {};
  char templateText[2049] = {};
  int32_t option = 0;
  // The row's code and edit time as the query read them (SQL literals, as
  // quote_literal makes them), and what the request is built from
  // (kSincMediaSentContent): the marks after the hub write land only on the
  // row as it was read.
  std::string sincLiteral;
  std::string editedLiteral;
  std::string contentLiteral;
  // The hub id the pass reserved for the row with its batch, or 0.
  uint32_t reservedHubId = 0;
  // False when the query found that the medium holds no hub id, or is filed
  // under its owner's hub id already (sinc_hub_ids.h): its write then needs
  // no statement to hold that id first.
  bool mayNameAnUnheldUser = true;
};

// The media types whose rows carry a template the hub keeps at a position
// of its own (a fingerprint, a face) instead of card numbers.
inline bool SincIsTemplateMedia(int type) {
  return type == TIPO_MIDIA_BIO || type == TIPO_MIDIA_BIO2;
}

// Columns of the media-write query read outside the loader: the owner's hub
// id, and the row's state (below).
inline constexpr int kSincMediaOwnerHubId = 14;
inline constexpr int kSincMediaSincLiteral = 20;
inline constexpr int kSincMediaEditedLiteral = 21;
inline constexpr int kSincMediaContentLiteral = 22;
// 1 unless the medium is known to hold no hub id or to be filed under its
// owner's hub id already (tpMIDIA_SINC::mayNameAnUnheldUser).
inline constexpr int kSincMediaMayNameAnUnheldUser = 23;

// What a media row's hub request is built from (owner, type, enabled state,
// groups, encoded number, what its description names), as one SQL text over
// tblmidias. A check that changes one of these while the row's write is in
// flight changes neither its code (already to send) nor, necessarily, its
// edit time: the mark after the write compares this too, so the change
// reaches the hub on the next pass instead of being marked as sent.
extern const char kSincMediaSentContent[];
// The row's code, edit time and kSincMediaSentContent, each as an SQL
// literal (NULL or a quoted text): three columns over tblmidias, read by the
// media-write query and again just before a hub command, so the marks after
// it compare exactly what was read.
std::string SincMediaRowStateColumns();

// Results of the loader and of the media write besides 0 and 1.
// The row was refused for its own content (marked SINC_REFUSED, or noted) and the
// pass goes on with the rows behind it.
inline constexpr int kSincRowRefused = 2;
// The row changed while the hub command ran: it keeps its new state.
inline constexpr int kSincRowChanged = 3;
// The loader met a value longer than its column allows: the row is SINC_REFUSED.
inline constexpr int kSincRowTooLong = 25;

// The media-write query: up to 50 media to send (the queue of
// sinc_queues.h), oldest edit first; VANTOR_MIDIA_Load_SINC_MODE reads its
// columns by number. Columns kSincMediaSincLiteral, kSincMediaEditedLiteral
// and kSincMediaContentLiteral hold the row's code, edit time and
// kSincMediaSentContent as SQL literals; kSincMediaMayNameAnUnheldUser
// whether its write may name a hub user it does not hold yet.
extern const std::string kSincMediaWriteQuery;
// The same query for the media of owners whose ids are above `ownersAfter`
// and at most `ownersUpTo` (all owners when `ownersUpTo` is 0).
std::string SincMediaWriteQuery(uint32_t ownersAfter, uint32_t ownersUpTo);
// The most rows one media-write query gives.
inline constexpr int kSincMediaWriteBatch = 50;

// Fills `record` from row `row` of the media-write query. 0; kSincRowTooLong
// once a too-long template has marked the row SINC_REFUSED; 1 when that mark failed.
int VANTOR_MIDIA_Load_SINC_MODE(cVantorServer* server, tpMIDIA_SINC* record, cBD* db,
                                pg_result* result, int row);

// Moves clear card numbers into their encoded columns.
// With `lender`, on its connection; otherwise on a connection of its own.
void NsCripto(cVantorServer* server, cBD* lender = nullptr);

// Where a batch of media rows holds what the encoding needs.
struct SincNumberColumns {
  int id;
  int clear0, clear1;      // ns32_0, ns32_1
  int encoded0, encoded1;  // ns32_0c, ns32_1c
};
// Encodes, as NsCripto does, the clear card numbers of the rows of `batch`
// that NsCripto would take up, in one statement on `db`, so that a pass
// need not encode the whole table before its first row. The number of rows
// sent for encoding (0: the batch is read as it is), or -1 when the
// statement failed.
int SincEncodeBatchNumbers(cVantorServer* server, cBD* db, pg_result* batch, int rows,
                           const SincNumberColumns& columns);
// The columns of the media-write query.
extern const SincNumberColumns kSincMediaWriteNumberColumns;

// Writes one medium and marks its row. 0 when the medium is on the hub and
// its row is SINC_ON_HUB; 1 after a failure that cuts the pass short (already
// paused); kSincRowRefused or kSincRowChanged when the pass goes on.
int SincData_MediaAdd(cVantorServer* server, cBD* db, tpMIDIA_SINC* record,
                      tpKORDEX_SDK_VANTOR_MEDIA* media);

// Takes medium `mediaId`'s record `hubMediaId` off the hub: one the hub
// made in an exchange no row ends up holding, or the record of a medium
// whose rewrite was refused. False, with the failure reported (log and
// status record), when the hub did not remove it.
bool SincTakeMediumOffTheHub(cVantorServer* server, uint32_t hubMediaId, uint32_t mediaId);

// Removes the users marked SINC_TO_DELETE or SINC_TO_REMOVE from the hub. 0 when all were handled,
// 1 when the step stopped (after the pause the failure calls for).
int SincData_Check_Delete_User(cVantorServer* server, cBD* db);

// printf into a fixed text (the progress texts), cut to its size.
void SincSetText(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The text of a hub command's result code.
const char* u_Error_Description(int code);

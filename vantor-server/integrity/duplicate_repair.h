#pragma once
// What the two duplicate checks (duplicate_id_check.h) share: their readers'
// connection, the SQL of a live row and of a medium sent again, the entry a
// repair appends to a row's log of operations, their status records, and the
// erase of hub records before a repair takes their ids from the rows.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/sinc_codes.h"

class cBD;
class cVantorServer;
namespace ZAVT {
class DataReader;
}

// A live row of tblusuarios or tblmidias: one the hub holds, or is to hold,
// under its hub id. Not one on its way off the hub or off it
// (SINC_LEFT_THE_HUB_CODES: to delete, to remove, removed, deleted), nor a
// refused medium that holds no hub id: no repair may send such a row to the
// hub again, nor delete a live row in its favour. These are SQL comparisons,
// so a row whose code is NULL is never live.
#define DUPLICATE_LIVE                                 \
  "sinc NOT IN " SINC_LEFT_THE_HUB_CODES " AND NOT (" \
  "sinc=" SINC_SQL(SINC_REFUSED) " AND COALESCE(id_controladora,0)<=0)"

// The duplicate hub-id check's roads in the server's outage report
// (server/outage_report.h): the check itself (a statement that failed ends
// its run; a run that goes through ends the outage) and the hub's erases it
// waits for (a hub that answered and did not confirm; an erase it confirmed
// again ends it).
inline constexpr const char* kDuplicateCheckRoad = "VANTOR_checkMidia_Duplicated_IdController";
inline constexpr const char* kDuplicateEraseRoad =
    "VANTOR_checkMidia_Duplicated_IdController: cKordex";

// A failed statement of either check: told on the check's road at error,
// once while its reason lasts.
void DuplicateFailureLog(cVantorServer& server, const char* func, const std::string& reason,
                         int line = __builtin_LINE());

// Connects `reader` to `lender`'s connection, or (null) to a connection of
// its own on the client's database.
void DuplicateConnect(ZAVT::DataReader& reader, cVantorServer& server, cBD* lender);

// The entry "<func> <line> <date and time>\n" a repair appends to a row's
// log_operacoes_sys.
std::string DuplicateLogEntry(const char* func, int line);

// A status record of the checks in the "task" channel, with "err" when `err`
// is not empty (a record without one leaves the key as it was).
void DuplicateRecord(cVantorServer& server, int ret, const char* func, int line,
                     const std::string& desc, const std::string& err = std::string());

// The code of a medium that a repair sends to the hub again, as an SQL
// expression over tblmidias: SINC_TO_SEND, or SINC_DELETED when its owner
// has left the hub (kSincOwnerLeftTheHub), since the hub takes no credential
// of a person it no longer holds. A row that has itself left the hub by the
// time the repair is written (revoked while the check worked) keeps its
// code: a revocation is never undone.
std::string DuplicateResendCode();

// Builds on `writer`, in capture mode, the statement that sends back to the
// queue the media still marked on the hub (SINC_ON_HUB) under one of
// `hubIds`, and appends it to `request`: the erase took those records off
// the hub, so the next pass writes them again under the same ids. Media
// whose owner has left the hub are left to the pass, which removes them.
void DuplicateRequeueErased(ZAVT::DataReader& writer, const char* func, int line,
                            const std::vector<uint32_t>& hubIds, std::string* request);

// Erases records on the client's hub before a repair takes their ids from
// the rows. An erase is done when the hub deleted the record or answered
// that it holds none (a user delete answers alike in both cases).
//
// A hub that does not answer is the hub's outage: told on the hub's road
// (server/hub_link_status.h) once, with the exchange's reason, whichever
// road of the server met it. A hub that answers and does not confirm is
// told on the erase road (kDuplicateEraseRoad) at warning, with the client
// id and the reason, once while it lasts. An erase confirmed again ends
// both.
class DuplicateHubErase {
 public:
  DuplicateHubErase(cVantorServer& server, const char* func);

  // The media records `hubMediaIds`, then the user record `hubUserId` (0:
  // none) under which the hub files them. True once the hub holds none of
  // them; `why` names the repair in the log. False at the first record the
  // hub did not confirm, with reason().
  bool Erase(const std::vector<uint32_t>& hubMediaIds, uint32_t hubUserId, const std::string& why);
  // Why the last erase was not confirmed, for the failure record.
  const std::string& reason() const { return reason_; }

 private:
  bool confirmed(const std::string& what, int result, const char* errorText,
                 const std::string& why);

  cVantorServer& server_;
  const char* func_;
  std::string reason_;
};

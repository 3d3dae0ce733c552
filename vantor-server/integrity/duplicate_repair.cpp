/*
 * Gives the duplicate checks their common steps: connecting readers, writing status records and
 * log entries, erasing hub records and building the SQL that sends rows back to the queue. A
 * repair erases on the hub first and touches the database only after every erase is confirmed. Its
 * own updates and the requeue statement then go out as one request. Check failures and refused
 * erases are kept on separate outage roads, so one can recover without ending the other.
 */
#include "vantor-server/integrity/duplicate_repair.h"

#include <cstdio>

#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_sdk_types.h"
#include "hub-sdk/kordex_user_commands.h"
#include "utils/data_reader.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/date_time.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

void DuplicateConnect(ZAVT::DataReader& reader, cVantorServer& server, cBD* lender) {
  if (lender != nullptr)
    reader.Connect(*lender);
  else
    reader.Connect(server.config->ConnInfo());
}

// Uses the road that a complete run of the hub-id check marks as working again, so failures of the
// media number check end there too.
void DuplicateFailureLog(cVantorServer& server, const char* func, const std::string& reason,
                         int line) {
  server.outages.Failed(kDuplicateCheckRoad, reason, vantor::log::Level::error, func, line);
}

std::string DuplicateLogEntry(const char* func, int line) {
  char entry[160];
  // Text beyond 159 characters is cut, and the closing newline would be the first thing lost.
  std::snprintf(entry, sizeof entry, "%s %d %s\n", func, line,
                ZAVT::DateTime_Now().GetDateTimeString().c_str());
  return entry;
}

void DuplicateRecord(cVantorServer& server, int ret, const char* func, int line,
                     const std::string& desc, const std::string& err) {
  server.task.WriteRecord(ret, func, line, desc, err.empty() ? nullptr : "err", err);
}

// The first matching branch wins: a row already off the hub keeps its code even when its owner has
// left too.
std::string DuplicateResendCode() {
  return std::string("CASE WHEN COALESCE(sinc,'') IN " SINC_LEFT_THE_HUB_CODES " THEN sinc WHEN ") +
         kSincOwnerLeftTheHub +
         " THEN " SINC_SQL(SINC_DELETED) " ELSE " SINC_SQL(SINC_TO_SEND) " END";
}

// Appended after the group's own updates, which have already changed the group's codes or hub ids,
// so it catches only other rows still marked as on the hub under an erased id.
void DuplicateRequeueErased(ZAVT::DataReader& writer, const char* func, int line,
                            const std::vector<uint32_t>& hubIds, std::string* request) {
  // An empty list would give "IN ()", which is not valid SQL.
  if (hubIds.empty()) return;
  std::string list;
  // Ids 7 and 12 become "7,12".
  for (uint32_t id : hubIds) list += (list.empty() ? "" : ",") + std::to_string(id);
  writer.setModeQueryString(true, false);
  writer.InsertOrUpdateInit();
  writer.setRaw("sinc", SINC_SQL(SINC_TO_SEND));
  writer.setConcact("log_operacoes_sys", DuplicateLogEntry(func, line));
  writer.Update("tblmidias",
                " sinc=" SINC_SQL(SINC_ON_HUB) " AND id_controladora IN (%s) AND NOT %s;\n",
                list.c_str(), kSincOwnerLeftTheHub);
  *request += writer.getQueryString().c_str();
  writer.setModeQueryString(false, false);
}

DuplicateHubErase::DuplicateHubErase(cVantorServer& server, const char* func)
    : server_(server), func_(func) {}

// Stops at the first refusal. With media 7 and 12 and user 3, a refusal of 12 leaves 7 erased and
// user 3 untouched; on the next attempt 7 counts as confirmed because the hub no longer holds it.
bool DuplicateHubErase::Erase(const std::vector<uint32_t>& hubMediaIds, uint32_t hubUserId,
                              const std::string& why) {
  cKORDEX_CMD* hub = server_.config->HubHandle();
  for (uint32_t id : hubMediaIds) {
    char errorText[KORDEX_SDK_ERROR_TEXT_SIZE] = "";
    int errorClass = 0;
    const int r = KORDEX_SDK_MediaDelete(hub, id, errorText, &errorClass);
    // A hub that holds no such record has nothing left to revoke.
    if (!confirmed("registro de midia " + std::to_string(id),
                   r == KORDEX_SDK_RESULT_NOTHING ? 0 : r, errorText, why))
      return false;
  }
  if (hubUserId == 0) return true;
  char errorText[KORDEX_SDK_ERROR_TEXT_SIZE] = "";
  const int r = KORDEX_SDK_UserDelete(hub, hubUserId, errorText);
  return confirmed("registro de usuario " + std::to_string(hubUserId), r, errorText, why);
}

bool DuplicateHubErase::confirmed(const std::string& what, int result, const char* errorText,
                                  const std::string& why) {
  using vantor::log::Level;
  if (result == 0) {
    // A hub that answers again is told so once, on its own road.
    ReportHubLink(server_, func_, __LINE__);
    server_.outages.Worked(kDuplicateEraseRoad, "o cKordex confirma as remocoes de novo", func_,
                           __LINE__);
    SincLog(Level::info, server_.clientId, func_, what + " apagado no cKordex (" + why + ")");
    return true;
  }
  // Set only on failure, so callers read the reason only after an erase returned false.
  reason_ = what + " nao apagado no cKordex: " + std::to_string(result) + " " +
            u_Error_Description(result);
  if (errorText[0] != '\0') reason_ += std::string(" ") + vantor::log::Excerpt(errorText);
  // A hub that does not answer is the hub's outage, whichever road met it:
  // told once on the hub's road, with the exchange's reason; the record
  // here at debug.
  if (ReportHubLink(server_, func_, __LINE__)) {
    SincLog(Level::debug, server_.clientId, func_, reason_ + "; o reparo espera pelo cKordex");
    return false;
  }
  // A hub that answers and refuses fails every run as well: told once,
  // until it confirms again.
  server_.outages.Failed(kDuplicateEraseRoad, reason_ + "; o reparo espera pelo cKordex",
                         Level::warning, func_, __LINE__);
  return false;
}

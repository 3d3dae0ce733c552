/*
 * Writes a task's outcome in two updates through one cBD: the task row first, then its newest open
 * run in the log. Both take the same clock reading, so their times agree. Only the first update
 * decides the return value; a run that cannot be closed is logged as a warning.
 */
#include "utils/task_status.h"

#include <string>

#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "zavt/log.h"
#include "zavt/u_string.h"

namespace {

// `statuscode` of a run in tbltasks_log.
constexpr int kRunOpen = 0;
constexpr int kRunEnded = 1;
// `retdesc` of a run is character(1024).
constexpr size_t kRunTextChars = 1024;

}  // namespace

int ZAVT_VANTOR_Task_Save_Status(ZAVT::zavt_vantor& config, unsigned taskId, int retcode,
                                 int statuscode, const char* status, const char* detail,
                                 const char* /*extra*/) {
  cBD db(config.ConnInfo().c_str(), "ZAVT_VANTOR_Task_Save_Status");
  RTCTime now{};
  RTCGetTime(&now);
  const std::string outcome = status != nullptr ? status : "";

  db.Query_Mount_Init();
  db.Query_PutValue("statuscode", statuscode);
  db.Query_PutValue("retcode", retcode);
  db.Query_PutValue("status", outcome.c_str());
  db.Query_PutValue("dt_status", &now);
  db.UPDATE_DP();
  std::string update;
  db.Query_Mount_UPDATE("tbltasks", &update);
  update += "WHERE id=" + std::to_string(taskId);
  if (db.exec2(update.c_str()) < 0) {
    LOGE("clienteid: %d tarefa %u: status \"%s\" nao gravado: %s", config.ClientId(), taskId,
         outcome.c_str(), db.GetError());
    return 1;
  }

  u_string runText = outcome;
  if (detail != nullptr && *detail != '\0') {
    runText += ": ";
    runText += detail;
  }
  // The cut counts characters, as the column does; PostgreSQL refuses a longer text, and the run
  // would stay open.
  runText.truncateChars(kRunTextChars);
  db.Query_Mount_Init();
  db.Query_PutValue("retcode", retcode);
  db.Query_PutValue("statuscode", kRunEnded);
  db.Query_PutValue("retdesc", runText);
  db.Query_PutValue("dt_status", &now);
  db.Query_PutValue("dt_termino", &now);
  std::string close;
  db.Query_Mount_UPDATE("tbltasks_log", &close);
  // With runs 9 and 12 both open, 12 is closed and 9 stays open. With none open, max(id) is null,
  // which equals no id, and the update touches no row.
  close += "WHERE id=(SELECT max(id) FROM tbltasks_log WHERE tkid=" + std::to_string(taskId) +
           " AND statuscode=" + std::to_string(kRunOpen) + ")";
  if (db.exec2(close.c_str()) < 0)
    LOGW("clienteid: %d tarefa %u: registro da execucao nao fechado: %s", config.ClientId(),
         taskId, db.GetError());
  return 0;
}

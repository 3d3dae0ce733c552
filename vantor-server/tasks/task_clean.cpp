#include "vantor-server/tasks/task_clean.h"

#include <string>

#include "utils/cBD.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

// How long finished tasks and run-log rows are kept (days).
constexpr int kFinishedTaskDays = 60;
constexpr int kRunLogDays = 15;

}  // namespace

void tasksClean(cBD* lender) {
  const ZAVT::zavt_vantor config(cVantorServerMulti::defaultClientId(), true);
  cBD db(config.ConnInfo().c_str(), "tasksClean");
  if (lender != nullptr) db.BorrowConnection(*lender);

  const std::string tasks = "DELETE FROM tbltasks WHERE data_criacao< ( NOW() - INTERVAL '" +
                            std::to_string(kFinishedTaskDays) +
                            " days' ) AND statuscode=" + std::to_string(kTaskFinished);
  const std::string runs = "DELETE FROM tbltasks_log WHERE dt_status< ( NOW() - INTERVAL '" +
                           std::to_string(kRunLogDays) + " days' )";
  for (const std::string& sql : {tasks, runs}) {
    if (db.exec2(sql.c_str()) < 0)
      LOGD("clienteid: %d limpeza de tarefas: %s", config.ClientId(), db.GetError());
  }
}

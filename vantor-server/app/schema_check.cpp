// The schema check: brings the client's database up to the tables, columns,
// indexes, sequences and triggers of this build through a fixed chain of
// steps. Each step probes before it changes anything, so the chain runs
// every step from the first each time and a run over an up-to-date database
// adds nothing.
#include "vantor-server/app/schema_check.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "utils/vantor_bd_init.h"
#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/schema/schema_session.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/system.h"

namespace {

struct ChainStep {
  // What the log says when the step fails: the step's name, mostly after
  // "Erro: ".
  const char* errorLine;
  int (*run)(cVantorServer* server);
};

// The order is fixed: later steps rely on what earlier ones made (the
// detailed media types on the media table's columns, the media migrations on
// the persons and vehicles tables).
const ChainStep kChain[] = {
    {"Erro: CheckAndDeleteOldTables", CheckAndDeleteOldTables},
    {"Erro: CheckTable_Functions", CheckTable_Functions},
    {"Erro: DB_TASKS_CheckTable", [](cVantorServer* s) { return s->DB_TASKS_CheckTable(); }},
    {"Erro: CheckTable_zavtlogs", CheckTable_zavtlogs},
    {"Erro: check_tblcampos", check_tblcampos},
    {"Erro: CheckTables_tipos", CheckTables_tipos},
    {"Erro: CheckTable_cpr", CheckTable_cpr},
    {"Erro: CheckTable_tblrotticket", CheckTable_tblrotticket},
    {"Erro: CheckTable_barcode", CheckTable_barcode},
    {"Erro: CheckTable_contatos", CheckTable_contatos},
    {"Erro: CheckTable_zavtlogin", CheckTable_zavtlogin},
    {"CheckTable_tblfotos", CheckTable_tblfotos},
    {"CheckTable_tblusuarios", CheckTable_tblusuarios},
    {"CheckTable_tblmidias", CheckTable_tblmidias},
    {"Erro: checkMidiaTipoDetalhado", checkMidiaTipoDetalhado},
    {"Erro: CheckTable_tblvantors", [](cVantorServer* s) { return s->CheckTable_tblvantors(); }},
    {"Erro: CheckTable_stats_tp", CheckTable_stats_tp},
    {"Erro: check_tbllocalvantor", check_tbllocalvantor},
    {"Erro: check_tbllotacao", check_tbllotacao},
    {"Erro: check_devices", check_devices},
    {"Erro: check_devices_updates", check_devices_updates},
    {"Erro: checkTable_tblmessages", checkTable_tblmessages},
    {"Erro: VANTOR_BD_Init",
     [](cVantorServer* s) { return VANTOR_BD_Init(*s->config, SchemaSession::Of(*s)); }},
    {"Erro: setup_login_modulos", setup_login_modulos},
    {"Erro: CheckTable_Visitas", CheckTable_Visitas},
    {"Erro: VANTOR_checkMidia_Duplicated_IdController",
     [](cVantorServer* s) {
       return VANTOR_checkMidia_Duplicated_IdController(s, SchemaSession::Of(*s));
     }},
    {"Erro: tblMidiasUpgrade",
     [](cVantorServer* s) { return s->tblMidiasUpgrade(SchemaSession::Of(*s)); }},
    {"Erro: checkTable_Frota", checkTable_Frota},
    {"Erro: checkTable_reportTask", checkTable_reportTask},
    {"Erro: checkTable_tblgrupos", checkTable_tblgrupos},
    {"Erro: CheckTable_Encomenda", [](cVantorServer* s) { return s->CheckTable_Encomenda(); }},
    {"Erro: master_pgbd_check_table_counters", master_pgbd_check_table_counters},
    {"Erro: CheckTable_VideoObj", [](cVantorServer* s) { return s->CheckTable_VideoObj(); }},
    {"Erro: check_suite_role_grants", check_suite_role_grants},
};

constexpr const char* kErrorPrefix = "Erro: ";

const char* stepName(const ChainStep& step) {
  const size_t prefix = std::strlen(kErrorPrefix);
  return std::strncmp(step.errorLine, kErrorPrefix, prefix) == 0 ? step.errorLine + prefix
                                                                 : step.errorLine;
}

int runChain(cVantorServer& server, int endProcessWhenDone, const SchemaStepObserver& onStep) {
  if (server.startupSteps.pendingTableCheck.load() == 0) return 0;

  const int line = __LINE__;
  char text[64];
  std::snprintf(text, sizeof text, "Sinc. Check table: %d", line);
  server.task.WriteRecord(kStatusWaiting, "CheckTable", line, text);
  LOGI("%s", text);

  // The steps share one database session, closed when the run ends; a
  // caller that opened the session itself (vantor-schema-init connects
  // before the first step, to tell an unreachable database apart) lends
  // its own.
  std::optional<SchemaSession> session;
  if (SchemaSession::Of(server) == nullptr) session.emplace(server);
  const int total = static_cast<int>(std::size(kChain));
  int number = 0;
  for (const ChainStep& step : kChain) {
    if (onStep) onStep(++number, total, stepName(step));
    const int result = step.run(&server);
    if (result != 0) {
      // The step has written its own failure record; the flag stays set so
      // that the next caller runs the whole chain again.
      LOGE("%s", step.errorLine);
      return result;
    }
  }
  if (endProcessWhenDone == 0) ZAVT::sSystem::Exit(0, "CheckTable", false);
  server.startupSteps.pendingTableCheck = kPendingDone;
  LOGI("OK");
  return 0;
}

}  // namespace

int cVantorServer::CheckTable(int endProcessWhenDone) {
  return runChain(*this, endProcessWhenDone, nullptr);
}

int CheckTableShowingSteps(cVantorServer& server, const SchemaStepObserver& onStep) {
  return runChain(server, 1, onStep);
}

std::string SchemaCheckFailure(const cVantorServer& server) {
  const nlohmann::json ret = server.task.Get("ret");
  const nlohmann::json func = server.task.Get("func");
  const nlohmann::json desc = server.task.Get("desc");
  if (!ret.is_number_integer() || ret.get<int>() != kStatusDatabaseFailure || !func.is_string() ||
      !desc.is_string())
    return "";
  return func.get<std::string>() + ": " + OutageReport::ReasonText(desc.get<std::string>());
}

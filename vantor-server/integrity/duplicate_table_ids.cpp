// The duplicate-id check of the start-up maintenance: the tables that the
// server and the suite's clients address by an integer `id` must hold each id
// once. Surplus rows are deleted a batch at a time until a count finds none;
// the users and the media are only counted, since their rows carry the hub
// ids and synchronisation codes of what the hub holds, which only a person
// can sort out.
//
// The count runs on the report connection, the repair on the main one.
#include <string>
#include <string_view>

#include "utils/data_reader.h"
#include "utils/sql_state.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kDuplicateIdFunc = "_CheckDuplicateId";
// Lines of the status records (channel `task`).
constexpr int kDuplicateIdLineChecking = 2931;
constexpr int kDuplicateIdLineFound = 2944;

// In the order of the walk. The names go into the statements as they stand.
constexpr const char* kDuplicateIdCheckTables[] = {
    "contatos", "devclasses", "devconfig", "devices", "devsubclasse", "devtypes", "frota_conf",
    "frota_dst", "frota_motiv", "frota_reg", "frota_reg_conf", "local", "localtipo", "zavt_login",
    "zavt_login_modulos", "zavt_login_modulos_v2", "zavt_logs", "zavt_logs_tipos", "packages",
    "reporttask", "tblgrupos", "tbllotacao", "tblmessages", "tblpessoas", "tblrotticket",
    "tblveiculos", "tblusuarios", "tblmidias", "tblvisitas", "tblfotos",
};

// Counted, never repaired.
bool DuplicateIdNeverRepaired(std::string_view table) {
  return table == "tblusuarios" || table == "tblmidias";
}

// Surplus rows deleted by one repair pass.
constexpr int kDuplicateIdRepairLimit = 200;

}  // namespace

int cVantorServer::_CheckDuplicateIdAll() {
  for (const char* table : kDuplicateIdCheckTables) {
    // The later tables wait for the next pass of the start-up maintenance.
    if (_CheckDuplicateId(table) != 0) return kStatusDatabaseFailure;
    ZAVT::sThread::Sleep(vantor::cadence::kDuplicateIdPauseMs);
  }
  return 0;
}

int cVantorServer::_CheckDuplicateId(const u_string& table) {
  const std::string duplicated = "Erro ID Duplicado em: " + table + " contate o suporte";
  for (;;) {
    task.WriteRecord(kStatusWaiting, kDuplicateIdFunc, kDuplicateIdLineChecking, "Verificando ID duplicado em: " + table);
    LOGD("clienteid: %d %s", clientId, table.c_str());
    const int surplus = HasDuplicatedId(table.c_str());
    LOGD("clienteid: %d %s total: %d", clientId, table.c_str(), surplus);
    if (surplus < 0) return kStatusDatabaseFailure;
    if (surplus > 0) {
      task.WriteRecord(kStatusDatabaseFailure, kDuplicateIdFunc, kDuplicateIdLineFound, duplicated);
      if (DuplicateIdNeverRepaired(table)) {
        outages.Failed(kStartupRoad, duplicated, vantor::log::Level::error);
        return kStatusDatabaseFailure;
      }
      int deleted = 0;
      if (DeleteDuplicateId(table.c_str(), kDuplicateIdRepairLimit, &deleted) != 0)
        return kStatusDatabaseFailure;
      // The count found surplus rows that the main connection does not see
      // (a report connection on a lagging replica or on another database):
      // counting again would find them again, for ever.
      if (deleted == 0) {
        outages.Failed(kStartupRoad,
                       duplicated +
                           ": o reparo nao apagou nenhuma linha; a contagem "
                           "(db_conninfo_report) ve outro banco?",
                       vantor::log::Level::error);
        return kStatusDatabaseFailure;
      }
      LOGI("clienteid: %d %s: %d linhas de id duplicado apagadas", clientId, table.c_str(),
           deleted);
    }
    ZAVT::sThread::Sleep(vantor::cadence::kDuplicateIdPauseMs);
    if (surplus == 0) return 0;
  }
}

int cVantorServer::HasDuplicatedId(const char* table) {
  ZAVT::DataReader reader("HasDuplicatedId");
  reader.Connect(config->ConnInfoReport());
  const int surplus = reader.execFmt(
      "select * \nfrom ( \nselect id,row_number() over (partition by id order by id) as "
      "row_number \n   from %s \n) as rows \nwhere row_number>1 LIMIT 4;",
      table);
  if (surplus >= 0) return surplus;
  const std::string error = vantor::log::Excerpt(reader.error);
  // By the SQLSTATE, whatever the server's language: the table, or its id,
  // is not there.
  if (vantor::db::IsDoesNotExist(reader.LastSqlState())) {
    LOGW("clienteid: %d %s %s -> IGNORANDO ERRO, Tabela nao existe", clientId, table,
         error.c_str());
    return 0;
  }
  outages.Failed(kStartupRoad, std::string(table) + " " + error, vantor::log::Level::error);
  return -1;
}

int cVantorServer::DeleteDuplicateId(const char* table, int limit, int* deleted) {
  if (deleted != nullptr) *deleted = 0;
  ZAVT::DataReader reader("DeleteDuplicateId");
  reader.Connect(config->ConnInfo());
  // One transaction on one connection: the column added numbers every row
  // (a serial column fills itself), so rows that share an id can be told
  // apart; of each id the rows after the first are deleted, and the column
  // goes again. A failed statement leaves the transaction to roll back when
  // the connection closes: nothing changed.
  int gone = -1;
  if (reader.execFmt("BEGIN;\n"
                     "-- Apagando ids duplicados\n"
                     "-- 1 criar a coluna stu_uniq\n"
                     "ALTER TABLE %s add column stu_uniq serial;",
                     table) >= 0) {
    gone = reader.execFmt(
        "-- 2 apago os duplicados\n"
        "DELETE FROM %s WHERE stu_uniq IN (SELECT stu_uniq FROM (SELECT id, stu_uniq, "
        "row_number() over (partition by id order by id) as row_number FROM %s) as rows "
        "WHERE row_number>1 ORDER BY id ASC LIMIT %d) RETURNING stu_uniq;",
        table, table, limit);
  }
  if (gone >= 0 && reader.execFmt("-- 3 apago o coluna stu_uniq\n"
                                  "ALTER TABLE %s drop column stu_uniq;\n"
                                  "COMMIT;",
                                  table) >= 0) {
    if (deleted != nullptr) *deleted = gone;
    return 0;
  }
  outages.Failed(kStartupRoad, std::string(table) + " " + reader.error.c_str(),
                 vantor::log::Level::error);
  return kStatusDatabaseFailure;
}

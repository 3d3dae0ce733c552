// The system check "-check-system": the database server brought back when
// it does not answer, the login table and the administrator login made
// again when they are gone, and the default access groups; and the
// database-service steps, which have nothing to do on this platform.
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/os_delay.h"
#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/sql_state.h"
#include "vantor-server/console/command_wait.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/db_cluster.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/pg_tools.h"
#include "vantor-server/console/system_recovery.h"
#include "vantor-server/integrity/default_access_groups.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/tcp_print.h"

namespace {

constexpr const char* kSystemCheckJob = "VANTOR_CheckSystem";
constexpr const char* kAdminJob = "CriarLoginAdmin";
// One row is enough to tell the three cases apart: a failure, an empty table, and a table with
// logins.
constexpr const char* kLoginProbe = "select id from zavt_login LIMIT 1 OFFSET 0;";
constexpr const char* kLoginLost =
    "ACONTECEU ALGUM ERRO.. RECUPERANDO LOGIN ADMIN, NAO FOI POSSIVEL\r\nCONTATE O SUPORTE "
    "TECNICO";
constexpr int kPleaseWaitLines = 4;

// The fixed numbers of the "Checking" lines.
enum SystemCheckMarker : int {
  kMarkServices = 201,
  kMarkDatabase = 202,
  kMarkAdmin = 203,
};

// The login table as the suite's clients expect it; no key and no index.
constexpr const char* kLoginTable =
    "DROP TABLE IF EXISTS zavt_login CASCADE; DROP SEQUENCE IF EXISTS zavt_login_id_seq CASCADE; "
    "CREATE TABLE zavt_login (id bigserial NOT NULL, grupos text, nome character(200), senha "
    "character(50), ativo character(1) DEFAULT 1, cadastro integer, login character(50), "
    "descricao character(255), data_criacao timestamp without time zone, data_edicao timestamp "
    "without time zone, criado_por_id integer, editado_por character(200), criado_por "
    "character(200), editado_por_id integer, email character(255), foto integer, criado_em "
    "character(255), editado_em character(255), regra character(255), data_exp timestamp without "
    "time zone, telefone character varying(50), sexo character varying(1), dt_last_login "
    "timestamp without time zone, mspl integer);";

void printCheckingDatabase() {
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nChecking database: %d....", kMarkDatabase);
}

// The probe of the login table: -1 failed, else its rows (0 or 1). The
// failure's SQLSTATE and text when asked.
int probeLogins(const ZAVT::zavt_vantor& config, std::string* state, std::string* error) {
  // Each probe opens its own connection, so the one made after the recovery steps does not depend
  // on a connection from before them.
  cBD db(config.ConnInfo().c_str(), kSystemCheckJob);
  const int rows = db.exec2(kLoginProbe);
  // Copied out here because `db`, which holds them, ends with this function.
  if (state != nullptr) *state = db.LastSqlState();
  if (error != nullptr) *error = db.GetError();
  return rows;
}

// The service steps: the suite's other programs ended, and a stale lock
// file of a stopped cluster removed. The service check and reinstall have
// nothing to do here; the database server is never killed.
void serviceSteps() {
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nStoping services");
  SYS_EndCompanionPrograms();
  HAL_TaskDelayMs(vantor::cadence::kRecoveryStopPauseMs);
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nChecking services: %d....", kMarkServices);
  CheckBdService();
  HAL_TaskDelayMs(vantor::cadence::kRecoveryStopPauseMs);
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nChecking services: %d....", kMarkServices);
  ReinstallBdService();
  printCheckingDatabase();
  std::string why;
  // A running PostgreSQL server holds its data folder through postmaster.pid. Deleting the file
  // under it could let a second server start on the same data, so the file goes only when the
  // cluster is known to be stopped. The result of the removal is not checked, since normally there
  // is no file to remove.
  if (DB_ClusterStopped(&why)) {
    std::remove((DB_ClusterDataFolder() + "/postmaster.pid").c_str());
  } else {
    u_tcp_fprintf(kConsoleChannel, "\r\n\tARQUIVO DE BLOQUEIO MANTIDO: %s", why.c_str());
    LOGW("%s: o arquivo de bloqueio do banco não foi removido: %s", kSystemCheckJob, why.c_str());
  }
  HAL_TaskDelayMs(vantor::cadence::kRecoveryDatabasePauseMs);
}

// The write-ahead-log reset of a stopped cluster; refused while it runs.
void resetWriteAheadLog() {
  std::string why;
  // pg_resetwal rewrites files that a running server is using, which would damage the cluster, so
  // the stopped state is checked again right before it.
  if (!DB_ClusterStopped(&why)) {
    u_tcp_fprintf(kConsoleChannel, "\r\n\tREINICIO DO LOG DO BANCO RECUSADO: %s", why.c_str());
    LOGW("%s: o log do banco não foi reiniciado: %s", kSystemCheckJob, why.c_str());
    return;
  }
  vantor::platform::Command reset;
  // The -f makes pg_resetwal go ahead after an unclean shutdown, where it would otherwise refuse.
  // Transactions held only in the discarded log are lost, which is why this comes only after a
  // failed probe.
  reset.argv = {PG_ToolPath("pg_resetwal"), "-f", DB_ClusterDataFolder()};
  reset.out = vantor::platform::Stream::inherit;
  reset.err = vantor::platform::Stream::inherit;
  // A failure is only logged: the caller goes on to its second probe, and that decides the
  // outcome.
  const int status = ExecCmdWait(reset);
  if (status != 0)
    LOGE("%s: ERRO: o pg_resetwal terminou com %d", kSystemCheckJob, status);
  else
    LOGW("%s: o log do banco parado foi reiniciado", kSystemCheckJob);
}

}  // namespace

void SYS_EndCompanionPrograms() {
  // The setting is a comma-separated list, and blanks around each name are cut: "a, b ,,c" ends a,
  // b and c.
  std::stringstream names(vantor::Settings::instance().get("restart_companions"));
  std::string name;
  while (std::getline(names, name, ',')) {
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    // An empty or blank entry has no first character to cut from; without this skip, substr would
    // throw on the npos position.
    if (first == std::string::npos) continue;
    ZAVT::sSystem::KillAllProcessByName(name.substr(first, last - first + 1));
  }
}

int CheckBdService() { return 0; }
int ReinstallBdService() { return 0; }

// Tests no switch of its own: calling it ends the process with 0.
int VANTOR_ReinstallBdService(int, char**) {
  ReinstallBdService();
  JOB_Exit(0, "VANTOR_ReinstallBdService", __LINE__);
}

// Returns the insert's result, negative on failure, and leaves ending the process to the caller.
// The table made from kLoginTable has no key that would stop a second "admin" row, so call it only
// once none is known to exist.
int CriarLoginAdmin() {
  JOB_DEBUG(kAdminJob, "ACONTECEU ALGUM ERRO.. RECUPERANDO LOGIN ADMIN");
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kAdminJob);
  // A clock that cannot be read leaves the creation date empty; the login
  // is what the recovery is for.
  RTCTime now{};
  (void)db.Now(&now);
  // Room for 32 characters and the terminator; CriptoSenha is not told the size.
  char digest[33];
  db.CriptoSenha(vantor::Settings::instance().get("admin_recovery_password").c_str(), digest);
  // The insert is gathered in `db`: start it, put each column, then mount the text. A column put
  // after Query_Mount_INSERT would not be in `sql`.
  db.Query_Mount_Init();
  db.Query_PutValue("login", "admin");
  db.Query_PutValue("senha", digest);
  db.Query_PutValue("ativo", "1");
  db.Query_PutValue("criado_por", "SYSTEM RECOVERY");
  db.Query_PutValue("criado_por_id", 0);
  db.Query_PutValue("criado_em", "SERVIDOR/SYSTEM RECOVERY");
  db.Query_PutValue("data_criacao", &now);
  std::string sql;
  db.Query_Mount_INSERT("zavt_login", &sql);
  const int result = db.exec2(sql.c_str());
  if (result < 0)
    LOGE("%s: ERRO: o login admin não pôde ser criado: %s", kAdminJob, db.GetError());
  else
    LOGW("%s: o login admin foi criado de novo com a senha de recuperação", kAdminJob);
  return result;
}

// Unlike the other jobs, this one ends the process with 0 when its switch is absent instead of
// returning. When present, it runs the service steps, probes the logins, recovers if the probe
// fails, probes again, and reaches the access groups only if the database answers.
int VANTOR_CheckSystem(int argc, char** argv) {
  const auto config = JOB_Config();
  // Needed only by the group step at the end, which takes its address.
  cVantorServer server(0);
  if (u_CMD_Arg_Check(argc, argv, "-check-system") <= 0) JOB_Exit(0, kSystemCheckJob, __LINE__);
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nCHECK SYSTEM");
  const bool administrator = IsCurrentUserLocalAdministrator();
  // With -debug an ordinary user may go on, but the service steps and the log reset below stay
  // reserved for the administrator. The probes and the login recovery still run.
  if (!administrator && u_CMD_Arg_Check(argc, argv, "-debug") <= 0) {
    u_tcp_fprintf(kConsoleChannel,
                  "\r\n\tERRO\r\n\tPara executar esta operacao voce deve executar em um terminal "
                  "como ADMINISTRADOR do sistema");
    JOB_Exit(1, kSystemCheckJob, __LINE__);
  }
  if (administrator) serviceSteps();

  printCheckingDatabase();
  // A missing login table fails this probe just as an unreachable server does; the two are told
  // apart only after the second probe.
  if (probeLogins(*config, nullptr, nullptr) < 0) {
    if (administrator) {
      printCheckingDatabase();
      HAL_TaskDelayMs(vantor::cadence::kRecoveryDatabasePauseMs);
      printCheckingDatabase();
      resetWriteAheadLog();
      HAL_TaskDelayMs(vantor::cadence::kRecoveryLogResetPauseMs);
      printCheckingDatabase();
      // Gives the database four more pauses, with a line before each so that the operator sees the
      // job is alive.
      for (int line = 0; line < kPleaseWaitLines; ++line) {
        JOB_DEBUG(kSystemCheckJob, "Por favor aguarde....");
        HAL_TaskDelayMs(vantor::cadence::kRecoveryWaitLinePauseMs);
      }
    }
    printCheckingDatabase();
    std::string state, error;
    // This time the SQLSTATE is asked for too, since it decides whether the table may be made
    // again.
    const int rows = probeLogins(*config, &state, &error);
    if (rows < 0) {
      JOB_DEBUG(kSystemCheckJob,
                "Checking database: NAO FOI POSSIVEL EXECUTAR O BANCO DE DADOS\r\n\t%s",
                error.c_str());
      LOGE("%s: ERRO: o banco de dados ainda falha: %s", kSystemCheckJob, error.c_str());
      // Only the state for a missing table may lead on. kLoginTable begins by dropping zavt_login,
      // so running it after some other failure, such as a lock or a permission error, could
      // destroy existing logins.
      if (vantor::db::IsUndefinedTable(state)) {
        cBD db(config->ConnInfo().c_str(), kSystemCheckJob);
        if (db.exec2(kLoginTable) < 0) {
          JOB_DEBUG(kSystemCheckJob, "%s\r\n\t%s", kLoginLost, db.GetError());
          LOGE("%s: ERRO: a tabela de logins não pôde ser criada: %s", kSystemCheckJob,
               db.GetError());
          JOB_Exit(1, kSystemCheckJob, __LINE__);
        }
        LOGW("%s: a tabela de logins zavt_login faltava e foi criada de novo", kSystemCheckJob);
        // Comes after the table has been created, as the insert needs it. Both outcomes end with
        // exit code 1.
        if (CriarLoginAdmin() < 0) {
          JOB_DEBUG(kSystemCheckJob, "%s", kLoginLost);
          JOB_Exit(1, kSystemCheckJob, __LINE__);
        }
        JOB_DEBUG(kSystemCheckJob, "RECUPERADO LOGIN: admin");
        u_tcp_fprintf(kConsoleChannel, "\r\n\r\nRECUPERADO LOGIN: admin");
      }
      // Made again or not, the database did not answer as it should: the
      // operator checks it before the server runs on it.
      JOB_Exit(1, kSystemCheckJob, __LINE__);
    }
    // The second probe answered, but the table holds no login.
    if (rows == 0) {
      JOB_DEBUG(kSystemCheckJob, "ACONTECEU ALGUM ERRO..");
      cBD db(config->ConnInfo().c_str(), kSystemCheckJob);
      // The column is character(50) in kLoginTable, and PostgreSQL ignores trailing blanks when
      // comparing that type, so the padded value still matches.
      const int admins = db.exec2("select id from zavt_login where login='admin';");
      if (admins < 0) {
        u_tcp_fprintf(kConsoleChannel,
                      "\r\n\r\nChecking database: %d. NAO FOI POSSIVEL EXECUTAR O BANCO DE DADOS",
                      kMarkAdmin);
        JOB_Exit(1, kSystemCheckJob, __LINE__);
      }
      // Asked again just before the insert, so an admin login that has appeared since the probe is
      // not doubled.
      if (admins == 0) {
        if (CriarLoginAdmin() < 0) {
          JOB_DEBUG(kSystemCheckJob, "%s", kLoginLost);
          JOB_Exit(1, kSystemCheckJob, __LINE__);
        }
        JOB_DEBUG(kSystemCheckJob, "RECUPERADO LOGIN: admin");
        u_tcp_fprintf(kConsoleChannel, "\r\n\r\nRECUPERADO LOGIN: admin");
      }
    }
  }
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nCHECK GROUPS");
  // The group step's result becomes this job's own; the failed recoveries above have already ended
  // the process.
  return VANTOR_CriarGruposVantors(&server, argc, argv);
}

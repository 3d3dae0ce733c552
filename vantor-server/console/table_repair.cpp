// The job "-check-table-problem": check_table for one table or all of
// them, and copyTable2NewTable, the row-by-row rebuild.
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_delay.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/table_repair.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

namespace {

constexpr const char* kRepairJob = "VANTOR_CheckTableProblem";
constexpr const char* kCheckTable = "check_table";
constexpr const char* kCopyTable = "copyTable2NewTable";
// Tries of the row count, not waits: three tries have at most two pauses between them.
constexpr int kRepairCountTries = 3;

// The fixed numbers that tell the console lines of the steps apart.
enum RepairMarker : int {
  // The markers appear in square brackets at the end of a console line. They only label output; no
  // decision in the code depends on them.
  kMarkVacuum = 101,
  kMarkCount = 102,
  kMarkDuplicates = 103,
  kMarkSequence = 104,
  kMarkDuplicatesFixed = 105,
  kMarkCopy = 106,
  kMarkSwap = 107,
  kMarkCopyTable = 108,
};

// BASE TABLE leaves views out, since the steps below vacuum, copy and rename real tables.
constexpr const char* kRepairTableList =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'  AND "
    "table_type = 'BASE TABLE';";

// The format must take a string and then an int, in that order, because table and marker are
// passed on as they are.
void repairLine(const char* format, const char* table, int marker) {
  u_tcp_fprintf(kConsoleChannel, format, table, marker);
}

// One number from a query; false when it failed or gave no row.
bool repairCount(cBD& db, const std::string& query, long long* value) {
  vantor::db::PgResult result;
  // Below 1 covers both a failed statement (negative) and an empty result (0). In both cases
  // *value keeps what the caller put there, which check_table relies on when it presets its count
  // of distinct ids.
  if (db.exec2(query.c_str(), result.slot()) < 1) return false;
  std::string text;
  db.GetValue(result.get(), 0, 0, &text);
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// The line is the caller's __LINE__, so the console and the exit both point at the step that
// failed and not at this helper. The error text is read from db, so db must be the connection
// whose statement failed.
[[noreturn]] void repairCannotGoOn(cBD& db, const char* where, int line) {
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO NAO E POSSIVEL CONTINUAR [%d]\r\n\t%s", line,
                db.GetError());
  LOGE("%s: ERRO: o reparo não pode continuar: %s", where, db.GetError());
  JOB_Exit(1, where, line);
}

// VACUUM FULL and REINDEX with damaged pages zeroed (what no copy could
// read is gone by now); their results are not looked at: the last step of
// the repair, done as far as the table lets it.
void repairFinalStep(cBD& db, const TableRepairNames& n) {
  // The SET holds for one session, so the statements below must use this same connection. They are
  // sent one by one because VACUUM cannot run inside a transaction block, and several statements
  // in one string run as a single transaction.
  JOB_DEBUG(kCheckTable, "ANALIZANDO A TABELA: %s", n.name.c_str());
  (void)db.exec2("set zero_damaged_pages=on;");
  (void)db.exec2(("VACUUM FULL " + n.table + ";").c_str());
  (void)db.exec2(("REINDEX TABLE " + n.table + ";").c_str());
  (void)db.exec2("set zero_damaged_pages=off;");
  JOB_DEBUG(kCheckTable, "Fim da analise da TABELA: %s", n.name.c_str());
}

}  // namespace

// Fills a copy first and decides afterwards. When every row was read and nothing forces the swap,
// the copy served only as a read test and is dropped; otherwise it replaces the table and the id
// sequence is made anew. Works on its own connection, separate from that of check_table.
int copyTable2NewTable(const char* table, int hasId, int force, int rowCount, int) {
  repairLine("\r\nANALIZANDO A TABELA: %s [%d]", table, kMarkCopyTable);
  if (hasId <= 0) {
    JOB_DEBUG(kCopyTable, "NADA COPIADO... NAO TEM ID");
    return 0;
  }
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kCopyTable);
  TableRepairNames n;
  if (!TBL_RepairNames(db, table, &n) || !TBL_MakeCopyTable(db, n))
    repairCannotGoOn(db, kCopyTable, __LINE__);
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nVERIFICANDO TABELA: %s. QUANTIDADE DE REGISTROS: %d",
                table, rowCount);
  const int errors = TBL_CopyRows(db, n, rowCount);
  // check_table passes the position of "-force-copy" in the arguments as force, so any value other
  // than 0 means yes. With errors 0 and force 3 the copy still replaces the table.
  if (errors == 0 && force == 0) {
    JOB_DEBUG(kCopyTable, "ANALIZANDO A TABELA: %s", table);
    // A copy left behind is dropped by the next copy of the table, and
    // listed by the clean-up of leftover tables.
    (void)db.exec2(("DROP TABLE IF EXISTS " + n.copy).c_str());
    JOB_DEBUG(kCopyTable, "RESULTADO:\r\n\tNENHUM ERRO FOI ENCONTRATO NA TABELA: %s", table);
    return 0;
  }
  repairLine("\r\nANALIZANDO A TABELA: %s [%d]", table, kMarkSwap);
  long long copied = 0;
  // Counted before the swap, because the swap renames the copy and its "_cpy" name is then gone.
  if (!repairCount(db, "SELECT count(*) FROM " + n.copy, &copied))
    repairCannotGoOn(db, kCopyTable, __LINE__);
  // TBL_SwapInCopy has already told the reason and dropped the copy, so only the exit is left to
  // do.
  if (!TBL_SwapInCopy(db, n)) JOB_Exit(1, kCopyTable, __LINE__);
  u_tcp_fprintf(kConsoleChannel, "\r\nERROS ENCONTRADOS: %d", errors);
  u_tcp_fprintf(kConsoleChannel, "\r\nTABELA ANTIGA: %d", rowCount);
  u_tcp_fprintf(kConsoleChannel, "\r\nTABELA NOVA  : %lld", copied);
  u_tcp_fprintf(kConsoleChannel, "\r\nAPAGANDO A TABELA ANTIGA");
  // Must follow the swap: it looks for the largest id in the table under its own name, which by
  // now is the copy.
  if (table_create_sequence(kConsoleChannel, table) != 0) {
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO CRIAR A SEQUENCE, NAO E POSSIVEL CONTINUAR");
    JOB_Exit(1, kCopyTable, __LINE__);
  }
  // With 1000 rows counted before and 990 copied, 10 are told as lost. Rows added between the
  // count and the copy can make copied the larger number, and the loss is then shown as 0 instead
  // of a negative one.
  u_tcp_fprintf(kConsoleChannel,
                "\r\nOPERACAO REALIZADA COM SUCESSO!\r\n\tRECUPERADO: %lld "
                "REGISTROS\r\n\tPERDIDOS: %lld",
                copied, rowCount > copied ? rowCount - copied : 0);
  LOGI("%s: %s refeita: %lld linhas mantidas, %d páginas ilegíveis", kCopyTable, table, copied,
       errors);
  return 0;
}

// Goes from cheap to costly: vacuum, row count, duplicated ids, sequence, and in full mode the
// page-wise read test and the final step. The arguments are searched only for "-force-copy".
int check_table(int argc, char** argv, const char* table, int fullMode) {
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kCheckTable);
  // Comes before any statement that contains the name, so that a word from the command line which
  // is no table ends the job here.
  if (!JOB_IsPublicTable(db, table)) {
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO: %s NAO E UMA TABELA DO BANCO DE DADOS", table);
    JOB_Exit(1, kCheckTable, __LINE__);
  }
  TableRepairNames n;
  if (!TBL_RepairNames(db, table, &n)) repairCannotGoOn(db, kCheckTable, __LINE__);
  const int force = u_CMD_Arg_Check(argc, argv, "-force-copy");
  if (force > 0) fullMode = 1;

  repairLine("\r\nANALIZANDO A TABELA: %s [%d]", table, kMarkVacuum);
  // Housekeeping before the checks, which read the table whether or not
  // it went through.
  (void)db.exec2(("VACUUM " + n.table + ";").c_str());
  repairLine("\r\nANALIZANDO A TABELA: %s [%d]", table, kMarkVacuum);
  (void)db.exec2(("VACUUM ANALYZE " + n.table + ";").c_str());

  long long rows = -1;
  for (int attempt = 1; attempt <= kRepairCountTries; ++attempt) {
    repairLine(
        "\r\nANALIZANDO A TABELA: %s [%d]\r\n\tVERIFICANDO EXISTENCIA DE ITENS DUPLICADOS\r\n",
          table, kMarkCount);
    if (repairCount(db, "SELECT count(*) FROM " + n.table, &rows)) break;
    rows = -1;
    u_tcp_fprintf(kConsoleChannel,
                  "\r\n\r\nVERIFICANDO TABELA: %s.\r\nERRO AO VERIFICAR QTDE DE REGISTROS", table);
    LOGW("%s: as linhas de %s não puderam ser contadas: %s", kCheckTable, table, db.GetError());
    // No pause after the last try, since nothing is tried again.
    if (attempt < kRepairCountTries) HAL_TaskDelayMs(vantor::cadence::kTableCountRetryMs);
  }
  if (rows == 0)
    u_tcp_fprintf(kConsoleChannel,
                  "\r\n\r\nVERIFICANDO TABELA: %s. NAO EXISTEM REGISTROS A SEREM VERIFICADOS",
                  table);
  // Both an empty table (0) and one that could not be counted in any try (-1) end here, before the
  // id checks and the copy.
  if (rows <= 0) {
    repairFinalStep(db, n);
    return 0;
  }

  // The probe asks for the column by using it: the statement fails when there is no id column. An
  // empty result would still count as success, hence >= 0.
  vantor::db::PgResult probe;
  const bool hasId =
      db.exec2(("SELECT id FROM " + n.table + " LIMIT 1").c_str(), probe.slot()) >= 0;
  bool copyMade = false;
  if (hasId) {
    // Preset to rows, so that a failed count of distinct ids looks like no duplicates and starts
    // no repair. Ids 1, 2, 2, 5 give rows 4 and distinct 3, which does start it.
    long long distinct = rows;
    if (repairCount(db, "SELECT count(DISTINCT id) FROM " + n.table, &distinct) &&
        distinct != rows) {
      u_tcp_fprintf(kConsoleChannel,
                    "\r\nINCONSISTENCIA. IDS DUPLICADOS NA TABELA: %s [%d]\r\n\tTOTAL 1: "
                    "%lld\r\n\tTOTAL 2: %lld\r\n",
                    table, kMarkDuplicates, rows, distinct);
      if (!TBL_MakeCopyTable(db, n)) repairCannotGoOn(db, kCheckTable, __LINE__);
      // Unreadable pages are reported but do not stop the repair; the swap goes ahead with the
      // rows that were read.
      const int unreadable = TBL_CopyRows(db, n, static_cast<int>(rows));
      if (unreadable > 0)
        u_tcp_fprintf(kConsoleChannel, "\r\nPAGINAS ILEGIVEIS: %d", unreadable);
      // The ids are settled in the copy, so the table itself is still unchanged if this fails.
      if (!TBL_SettleDuplicateIds(db, n)) {
        // As above: the next copy or the clean-up of leftovers drops it.
        (void)db.exec2(("DROP TABLE IF EXISTS " + n.copy).c_str());
        JOB_Exit(1, kCheckTable, __LINE__);
      }
      if (!TBL_SwapInCopy(db, n)) JOB_Exit(1, kCheckTable, __LINE__);
      if (table_create_sequence(kConsoleChannel, table) != 0) {
        u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO CRIAR A SEQUENCE, NAO E POSSIVEL CONTINUAR");
        JOB_Exit(1, kCheckTable, __LINE__);
      }
      repairLine("\r\nOS IDS DUPLICADOS FORAM CORRIGIDOS NA TABELA: %s [%d]", table,
            kMarkDuplicatesFixed);
      // The table has just been rebuilt from its readable rows, so the full-mode copy and the
      // final step are skipped below.
      copyMade = true;
    }
    vantor::db::PgResult next;
    // Doubles as a test that the sequence exists: for a table without "<table>_id_seq" the
    // statement fails and the sequence is left alone.
    if (db.exec2(("SELECT nextval(" + n.sequenceLiteral + "::regclass)").c_str(), next.slot()) >
        0) {
      // setval marks its number as already used: with 100 as the largest id it sets 101, and the
      // next insert gets 102.
      repairLine("\r\nVERIFICANDO SEQUENCES: %s [%d]", table, kMarkSequence);
      // Follows a nextval that went through on this connection: it fails only
      // when the connection is lost between the two.
      (void)db.exec2(("SELECT setval(" + n.sequenceLiteral + "::regclass, (SELECT max(id) FROM " +
                      n.table + ") + 1)")
                         .c_str());
    }
  }
  if (fullMode == 0 || copyMade) return 0;
  // The result is not looked at because the call either returns 0 or ends the process.
  copyTable2NewTable(table, hasId ? 1 : 0, force, static_cast<int>(rows), 0);
  repairFinalStep(db, n);
  return 0;
}

// Does not return to its caller: each path ends in JOB_Exit, here or in a check that cannot go on.
// With "-all", such a check therefore also ends the run for the tables still waiting.
int VANTOR_CheckTableProblem(int argc, char** argv) {
  const auto config = JOB_Config();
  cVantorServer server(0);
  const int position = u_CMD_Arg_Check(argc, argv, "-check-table-problem");
  if (position <= 0) JOB_Exit(0, kRepairJob, __LINE__);
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nCHECK TABLE");
  const char* table = position + 1 < argc ? argv[position + 1] : "";
  const int fullMode = u_CMD_Arg_Check(argc, argv, "-full-mode") > 0 ? 1 : 0;
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nVERIFICANDO TABELA: %s", table);
  if (std::strcmp(table, "-all") != 0) {
    check_table(argc, argv, table, fullMode);
  } else {
    // Runs before the tables are listed, so that leftover copies standing beside their originals
    // are not checked as tables themselves.
    server.VANTOR_DeleteTempTables();
    cBD db(config->ConnInfo().c_str(), kRepairJob);
    vantor::db::PgResult tables;
    const int rows = db.exec2(kRepairTableList, tables.slot());
    if (rows < 0) JOB_TablesNotListed(db, kRepairJob, kConsoleChannel, 1);
    const bool ignoreLogs = u_CMD_Arg_Check(argc, argv, "-ignore-logs") > 0;
    std::vector<std::string> names;
    for (int row = 0; row < rows; ++row) {
      std::string name;
      db.GetValue(tables.get(), row, 0, &name);
      names.push_back(name);
    }
    for (const std::string& name : names) {
      if (ignoreLogs && (name == "tblvantors" || name == "zavt_logs")) continue;
      check_table(argc, argv, name.c_str(), fullMode);
    }
    u_tcp_fprintf(kConsoleChannel, "\r\n");
  }
  // Picks up copies that the checks above could not drop.
  server.VANTOR_DeleteTempTables();
  u_tcp_fprintf(kConsoleChannel, "\r\nFinalizando...");
  {
    // Without a table name, VACUUM FULL goes over the whole database. The inner block destroys
    // this connection object before JOB_Exit is called.
    cBD vacuum(config->ConnInfo().c_str(), kRepairJob);
    // Housekeeping after the repair, which has done its work by now.
    (void)vacuum.exec2("vacuum full;");
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nPronto!\r\n");
  JOB_Exit(0, kRepairJob, __LINE__);
}

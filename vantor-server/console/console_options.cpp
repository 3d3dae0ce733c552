/*
 * Ties each command-line option to the address of a field of `options` or to a job function, in
 * one constant table, and adds two small console functions. The rows are built by two helpers, one
 * per kind, so a row has either its flag pointer or its job pointer set and the other null.
 * Because the table keeps addresses and not values, a reader finds whatever the field holds at the
 * time it looks.
 */
#include "vantor-server/console/console_options.h"

#include <cstdio>

#include "vantor-server/console/console_jobs.h"
#include "zavt/options.h"

namespace {

// The help is an empty string, not null, so a null `option` or `help` marks an end row.
constexpr tpConsoleOption flagRow(const char* option, std::atomic<int32_t>* field) {
  return {option, "", field, nullptr};
}
// `help` comes last here, though second in the struct, so that rows without a help text can leave
// it out.
constexpr tpConsoleOption jobRow(const char* option, ConsoleJob job, const char* help = "") {
  return {option, help, nullptr, job};
}
constexpr tpConsoleOption kEndOfRun = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Names may share a target: "-dbgws" and "-dbg-ws" point at one field, and four restore names
// start VANTOR_CMD_RestaurarBackup. kConsoleOptionRows must change with the rows: one too many
// does not compile, while one too few leaves a zero-filled row at the end, which reads as a
// further end row.
const tpConsoleOption ConsoleOptionTable[kConsoleOptionRows] = {
    flagRow("-dbgws", &options.dbg_ws),
    flagRow("-dbg-ws", &options.dbg_ws),
    flagRow("-dbg-ws-disable", &options.dbg_ws_disable),
    flagRow("-dbg-controladoras", &options.dbg_sinc),
    flagRow("-dbg-sinc", &options.dbg_sinc),
    flagRow("-dbg-sinc-user", &options.dbg_sinc_user),
    flagRow("-dbg-sinc-media", &options.dbg_sinc_media),
    flagRow("-dbg-sinc-hist", &options.dbg_sinc_hist),
    flagRow("-dbg-stats", &options.dbg_stats),
    flagRow("-dbg-ns", &options.dbg_ns),
    flagRow("-dbg-delay", &options.dbg_delay),
    flagRow("-dbg-db", &options.dbg_db),
    flagRow("-dbg-all", &options.dbg_all),
    flagRow("-dbg-eventos", &options.dbg_eventos),
    flagRow("-sinc-mode", &options.sinc_mode),
    flagRow("-cloud", &options.cloud),
    flagRow("-debug", &options.debug),
    flagRow("-dis-sinc-hist", &options.dis_sinc_hist),
    flagRow("-dis-sinc-data", &options.dis_sinc_data),
    jobRow("-check-table", CMD_CheckTable),
    jobRow("-export-fingerprints", VANTOR_FingerPrints),
    jobRow("-export-photos", VANTOR_Export_Photos),
    jobRow("-check-database-full", VANTOR_CheckDBFull,
           "OPCOES: -ignore-backup\r\n\tNAO CRIA BACKUP DA PASTA DATA"),
    kEndOfRun,
    jobRow("-restaurar-backup", VANTOR_CMD_RestaurarBackup),
    jobRow("-recuperar-backup", VANTOR_CMD_RestaurarBackup),
    jobRow("-recuperar-copia", VANTOR_CMD_RestaurarBackup),
    jobRow("-restaurar-copia", VANTOR_CMD_RestaurarBackup),
    jobRow("-backup", VANTOR_CMD_CriarBackup),
    jobRow("-check-table-problem", VANTOR_CheckTableProblem,
           "exemplos:\r\n\t-check-table nome-da-tabela\r\n\t-check-table nome-da-tabela "
           "-full-mode\r\n\t-check-table -all -full-mode -ignore-logs\r\n\t\t -all verifica todas "
           "tabelas, -ignore-logs não verifica registros de vantors nem logs\r\n\t\t-full-mode "
           "varre toda tabela e salva os registros que conseguir ler em uma nova tabela, ao "
           "final so restam os registros que realmente funcionam."),
    jobRow("-resinc-all", VANTOR_ResincALL),
    jobRow("-resinc", VANTOR_Resinc),
    jobRow("-stats-users", VANTOR_StatsUsers),
    jobRow("-estacionamento-limpar-caixa", ESTAC_limparCaixa),
    jobRow("-estacionamento-limpar-tickets", ESTAC_limparTickets),
    jobRow("-check-data", VANTOR_check_data),
    jobRow("-reinstall-bd-service", VANTOR_ReinstallBdService),
    jobRow("-delete-incremental-tables", VANTOR_Delete_Tables_BKP_Incremental),
    jobRow("-delete-temp-tables", DeleteTempTables),
    jobRow("-delete-tables-vantors", DeleteVantorsTables),
    jobRow("-delete-system-logs", VANTOR_Delete_SystemLogs),
    jobRow("-delete-table-indexes", VANTOR_DeleteTableIndices,
           "-delete-table-indexes tblname ou -all\r\nAPAGA OS INDICES DA TABELA, AO REINICIAR O "
           "SERVICO, ELE RECRIA AUTOMATICAMENTE"),
    jobRow("-export", ExportCsv,
           "-user\r\n\tEXPORTA OS USUARIOS\r\n-visitors\r\n\tEXPORTA OS VISITANTES"),
    jobRow("-delete-all-data-delete-all-data", DeleteAllData),
    kEndOfRun,
};

int CMD_CheckTable(int, char**) { return -1; }

void ConsolePrint(const char* text) {
  // The text is not a format, so a '%' in it prints as it is, and fputs adds no line break. Null
  // writes nothing but still flushes.
  if (text != nullptr) std::fputs(text, stdout);
  // Without the flush, text that ends without a line break could stay in the buffer.
  std::fflush(stdout);
}

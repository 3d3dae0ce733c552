#pragma once
// The maintenance jobs a console starts with an option of the server
// program (console_options.h). Each takes the process's argument count and
// vector and works on the database of the installation's default client
// (job_frame.h). Most end the process: exit code 0 when done, 1 on failure;
// where a job returns instead it says so below.

// Statistics printouts and resynchronisation requests ----------------------
// The counts of users, visitors and credentials, what waits for the hubs,
// what the hubs hold, and the credentials that share a hub id, written to
// `channel` (0: the console, else a connected socket).
void VANTOR_ShowUserStats(int channel);
// The logins of the installation, written to `channel`.
void VANTOR_ShowLoginStats(int channel);
// "-stats-users": the statistics on the console, exit 0; returns 0 without
// the option.
int VANTOR_StatsUsers(int argc, char** argv);
// "-resinc-all": asks for the full resynchronisation, exit 0; returns 0
// without the option. A request that could not be written is named on
// standard error.
int VANTOR_ResincALL(int argc, char** argv);
// "-resinc": asks for the partial resynchronisation, exit 0; returns 0
// without the option. A failed request as for "-resinc-all".
int VANTOR_Resinc(int argc, char** argv);

// Deletions and clean-ups (none checks its option again) -------------------
// "-delete-temp-tables": the server object's clean-up of the repairs'
// leftovers (cVantorServer::VANTOR_DeleteTempTables), exit 0.
int DeleteTempTables(int argc, char** argv);
// "-delete-incremental-tables": drops the incremental backup tables, exit 0
// (also when they cannot be listed).
int VANTOR_Delete_Tables_BKP_Incremental(int argc, char** argv);
// "-delete-system-logs": empties the user-action log, exit 0.
int VANTOR_Delete_SystemLogs(int argc, char** argv);
// "-delete-tables-vantors": empties the access-event tables, exit 0.
int DeleteVantorsTables(int argc, char** argv);
// "-delete-all-data-delete-all-data": empties the installation's data
// tables and the web application's photo folder, exit 0. The doubled
// option is its only guard.
int DeleteAllData(int argc, char** argv);
// "-estacionamento-limpar-caixa" / "-estacionamento-limpar-tickets": ask for
// the word CONFIRMAR on standard input, then empty the parking cash
// register / tickets; exit 0, also when cancelled.
int ESTAC_limparCaixa(int argc, char** argv);
int ESTAC_limparTickets(int argc, char** argv);
// "-check-data": prints its heading and changes nothing; exit 0 when the
// argument count is above 0, else returns 0.
int VANTOR_check_data(int argc, char** argv);

// Index jobs ------------------------------------------------------------------
class cVantorServer;
// Drops every index of the public table `table` it can (not a constraint's)
// and compacts the table. 0; 1 when `table` is not a table of the public
// schema (nothing is done).
int deleteIndex(const char* table);
// "-delete-table-indexes" <table | -all>: exit 0; exit 1 when the table
// named is not a table of the public schema.
int VANTOR_DeleteTableIndices(int argc, char** argv);
// Queues the reindex of the public table `table`, or with "-all" of every
// one, as SQL tasks of `server` (a pending task of the same statement is
// not queued twice), writing its lines to `channel`. 0; 1 when a task could
// not be queued (the tables after it are left) or `table` is not a table of
// the public schema.
int VANTOR_reindexTable(cVantorServer* server, int channel, const char* table);
// "-reindex" <table | -all>: queues one "reindex table" task per table for
// the server's task runner, exit 0; exit 1 when the table named is not a
// table of the public schema or its task could not be queued.
int VANTOR_ReindexTable(int argc, char** argv);

// Jobs of the table that later work brings (backup and restore, table check
// and repair, full database check, exports).
int VANTOR_FingerPrints(int argc, char** argv);
int VANTOR_Export_Photos(int argc, char** argv);
int VANTOR_CheckDBFull(int argc, char** argv);
int VANTOR_CMD_RestaurarBackup(int argc, char** argv);
int VANTOR_CMD_CriarBackup(int argc, char** argv);
int VANTOR_CheckTableProblem(int argc, char** argv);
int VANTOR_ReinstallBdService(int argc, char** argv);
int ExportCsv(int argc, char** argv);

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
// without the option. A request that could not be written is named on the
// console with its reason, in place of the closing text, exit 1.
int VANTOR_ResincALL(int argc, char** argv);
// "-resinc": asks for the partial resynchronisation, exit 0; returns 0
// without the option. A failed request as for "-resinc-all".
int VANTOR_Resinc(int argc, char** argv);

// Deletions and clean-ups (none checks its option again) -------------------
// "-delete-temp-tables": the server object's clean-up of the repairs'
// leftovers (cVantorServer::VANTOR_DeleteTempTables), exit 0; exit 1
// without its closing line when a table could not be dropped.
int DeleteTempTables(int argc, char** argv);
// "-delete-incremental-tables": drops the incremental backup tables, exit 0
// (also when they cannot be listed); a table that could not be dropped is
// named on the console with the database's reason, the others still go,
// and the job ends with exit code 1.
int VANTOR_Delete_Tables_BKP_Incremental(int argc, char** argv);
// The three jobs below skip a table of their own that this installation
// does not have; a deletion that fails for another reason (a relation
// missing that a trigger on the table names among them) is named on the
// console with the database's reason, the others still run, and the job
// ends with exit code 1 without its closing line.
// "-delete-system-logs": empties the user-action log, exit 0.
int VANTOR_Delete_SystemLogs(int argc, char** argv);
// "-delete-tables-vantors": empties the access-event tables, exit 0.
int DeleteVantorsTables(int argc, char** argv);
// "-delete-all-data-delete-all-data": empties the installation's data
// tables and then the web application's photo folder (only when every
// table was emptied), exit 0. The doubled option is its only guard.
int DeleteAllData(int argc, char** argv);
// "-estacionamento-limpar-caixa" / "-estacionamento-limpar-tickets": ask for
// the word CONFIRMAR on standard input, then empty the parking cash
// register / tickets; exit 0, also when cancelled. A deletion that fails
// for another reason than its own table missing is said as the jobs above
// say it, and ends the job with exit code 1 without its closing line.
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
// "-delete-table-indexes" <table | -all>: drops the indexes and clears the
// stored index stamp, so that the next start's index check queues them
// again; exit 0; exit 1 when the table named is not a table of the public
// schema (nothing done) or the stamp could not be cleared.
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

// Backup and restore (backup.h) -----------------------------------------------
// "-backup": clears the repairs' leftovers, then makes one backup
// (VANTOR_BackupCriar) as its options ask: "-formato2" or "-cloud" 7-Zip
// volumes of a plain dump, else one gzip file of a custom-format dump;
// "-cloud" with "-only-essential <file>" (no logs, photos, visits or
// events) or "-one-table <file> <table>" (that table's data) into the
// cloud folder; "-one-table <table>" only that table; "-remove-tbllogs",
// "-remove-tblfotos", "-remove-tblvisitas", "-remove-tblvantors" leave
// those tables out. Exit 0 when written, 1 when not (also while another
// backup runs); returns 0 without the option. What it writes is 0600, the
// folders it makes 0700.
int VANTOR_CMD_CriarBackup(int argc, char** argv);
// "-restaurar-backup <file>" (also "-recuperar-backup", "-recuperar-copia",
// "-restaurar-copia"): restores the backup whole or not at all
// (VANTOR_BackupRestaurar: SQL only, in one transaction, the owners kept),
// exit 0; exit 1 when the file is missing, refused or the restore failed
// (the reason on the console); returns 1 without any of the options.
int VANTOR_CMD_RestaurarBackup(int argc, char** argv);

// Table check and repair (table_repair.h) -------------------------------------
// "-check-table-problem" <table | -all> [-full-mode] [-ignore-logs]
// [-force-copy]: checks and repairs the table, or every table (without
// tblvantors and zavt_logs under "-ignore-logs"), then compacts the
// database; exit 0, or 1 when a repair cannot go on or the table named is
// not a table of the public schema. Exit 0 without the option.
int VANTOR_CheckTableProblem(int argc, char** argv);

// Recovery (system_recovery.h) ------------------------------------------------
// "-check-database-full" [-ignore-backup]: ends the suite's programs,
// archives the stopped cluster's data folder (unless "-ignore-backup"),
// runs the system check when the database has no users, then up to seven
// attempts of table repairs, reindexing, vacuuming and a backup, each a run
// of this program of its own; exit 0 when a backup was made (the run ended
// with 0 and a new backup file is there), else 1.
int VANTOR_CheckDBFull(int argc, char** argv);
// "-check-system" [-debug]: with the rights over the cluster, ends the
// suite's programs and, only while the cluster is stopped, removes its
// stale lock file and resets its write-ahead log; makes the login table and
// the login "admin" again when they are gone (exit 1 even then: the
// operator checks the database); then the default access groups, exit 0.
// Exit 0 without the option.
int VANTOR_CheckSystem(int argc, char** argv);
// "-reinstall-bd-service": nothing to reinstall here; exit 0.
int VANTOR_ReinstallBdService(int argc, char** argv);

// Exports --------------------------------------------------------------------
// "-export-fingerprints" [-clienteid id] [-export-path folder]: the images
// of the biometric templates, "<folder>/<client>-<user>_<medium>_<n>_bio.BMP"
// (client: five digits; user and medium: six), default folder
// /zavt/data/biofotos; returns 0 when every image was written.
int VANTOR_FingerPrints(int argc, char** argv);
// "-export-photos" [-clienteid id] [-export-path folder]: the photos but the
// templates' images, "<folder>/<client>-<photo id>.jpg", default folder
// /zavt/data/export-fotos; exit 0.
int VANTOR_Export_Photos(int argc, char** argv);
// The client id names the files only: both read the default client's
// database. A file already there is not written again. Both end with exit
// code 1 and one line that says why when the folder cannot be made or
// written in (before anything is read), when the query fails, or when files
// could not be written (how many, the first reason). A value option given
// last ends them with exit code 1 and "ERRO: FALTA O VALOR DE <option>".
//
// "-export" -users | -visitors [-export-path folder]: the users (one line
// per credential) or the visitors as semicolon-separated text,
// ZAVT_VANTOR_EXPORT_USERS.CSV or ZAVT_VANTOR_EXPORT_VISITORS.CSV in the
// folder (default the backups' folder, setting backup_dir), replacing a
// file of that name; exit 0, or 1 when it could not be written. Returns 0
// without -users and -visitors; -users wins when both are given.
int ExportCsv(int argc, char** argv);

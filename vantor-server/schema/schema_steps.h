#pragma once
// The steps of the schema check (cVantorServer::CheckTable), in chain order.
// Each takes the server and returns 0 when its objects are in place, another
// value when it failed (having written its own failure record and taken its
// pause). The steps that are members of the server are declared in
// vantor_server.h (DB_TASKS_CheckTable, CheckTable_tblvantors,
// tblMidiasUpgrade, CheckTable_Encomenda, CheckTable_VideoObj); the
// duplicate hub-id check in duplicate_id_check.h.
class cVantorServer;

// Old objects and the procedural language ------------------------------------
// Drops the view viewtblvantorsusuarios of older versions.
int CheckAndDeleteOldTables(cVantorServer* server);
// Installs the plpgsql language where it is missing; never fails (a
// database that has it refuses the request, which is fine).
int CheckTable_Functions(cVantorServer* server);

// Log, dynamic-field, media-type, account, ticket and bar-code tables ------
int CheckTable_zavtlogs(cVantorServer* server);
int check_tblcampos(cVantorServer* server);
int CheckTables_tipos(cVantorServer* server);
int CheckTable_cpr(cVantorServer* server);
int CheckTable_tblrotticket(cVantorServer* server);
int CheckTable_barcode(cVantorServer* server);
int CheckTable_contatos(cVantorServer* server);

// Logins ---------------------------------------------------------------------
// Columns of zavt_login and zavt_login_grupos, the move of the passwords into
// senha2, and the two permission tables.
int CheckTable_zavtlogin(cVantorServer* server);

// Photos, users, media --------------------------------------------------------
int CheckTable_tblfotos(cVantorServer* server);
int CheckTable_tblusuarios(cVantorServer* server);
int CheckTable_tblmidias(cVantorServer* server);
// Fills the detailed media type of the media rows that have none.
int checkMidiaTipoDetalhado(cVantorServer* server);

// Statistics, per-location counts, occupancy ----------------------------------
int CheckTable_stats_tp(cVantorServer* server);
// Builds tbllocalvantor from the events when it is missing; never fails.
int check_tbllocalvantor(cVantorServer* server);
// The occupancy table tbllotacao and its later columns.
int check_tbllotacao(cVantorServer* server);

// Devices, locations, messages -------------------------------------------------
int check_devices(cVantorServer* server);
int check_devices_updates(cVantorServer* server);
int checkTable_tblmessages(cVantorServer* server);

// Login modules; the visits step ---------------------------------------------
// Asks the database layer's permission check for every module name; never
// fails.
int setup_login_modulos(cVantorServer* server);
// Nothing to guarantee any more: returns 0.
int CheckTable_Visitas(cVantorServer* server);

// Fleet, reports, access groups, master counters --------------------------------
int checkTable_Frota(cVantorServer* server);
int checkTable_reportTask(cVantorServer* server);
int checkTable_tblgrupos(cVantorServer* server);
int master_pgbd_check_table_counters(cVantorServer* server);

// The suite's role ------------------------------------------------------------
// Grants zavusr what it lacks on the tables (and their sequences) the chain
// makes without giving them to it; never fails (a failure is logged).
int check_suite_role_grants(cVantorServer* server);

// Probe-and-create for one table: runs `creation` when `probe` fails. 0 when
// the table is there; 1 after a failed creation (failure record, pause).
// Nothing in the server calls it.
int checkTableIfExist(cVantorServer* server, const char* probe, const char* creation);

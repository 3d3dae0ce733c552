#pragma once
// The PostgreSQL client programs the maintenance jobs run against the
// installation's database (pg_dump, pg_restore, reindexdb, vacuumdb),
// and the folders the jobs work in.
//
// A program reaches the database the server is configured for (setting
// db_conninfo): host, port and role as arguments, the database name where
// each program takes it, every other connection setting (TLS mode, CA file,
// ...) through libpq's environment variables. The password never goes on a
// command line: the one the connection text gives travels as PGPASSWORD in
// the child's own environment; without one the child reads the password
// file the server's connections read (the connection's passfile, else
// PGPASSFILE, else ~/.pgpass, named to it as PGPASSFILE); only when that
// file has no line for the connection does the setting db_default_password
// go as PGPASSWORD (which libpq would take before the file). Nothing here
// prints or logs a connection text or a password.
#include <string>
#include <vector>

#include "platform/program_runner.h"
#include "zavt/zavt_vantor.h"

// How the programs reach the database of `config`.
struct PgToolTarget {
  // "--host" H "--port" P "--username" U, for what the connection text names.
  std::vector<std::string> connectionArgs;
  std::string database;
  // The child's whole environment: the default one, libpq's variables,
  // PGPASSFILE and PGPASSWORD as above.
  std::vector<std::string> env;
};

// False when the connection text cannot be read (nothing of it is said).
bool PG_ToolTarget(const ZAVT::zavt_vantor& config, PgToolTarget* target);

// The program `tool` of the folder of setting pg_bin_dir, else of the
// newest /usr/lib/postgresql/*/bin; the bare name (looked up in PATH) when
// neither is there.
std::string PG_ToolPath(const std::string& tool);

// A command for `tool` with `args` after the connection arguments, carrying
// the target's environment. The database name is not added: each program
// takes it its own way.
vantor::platform::Command PG_ToolCommand(const std::string& tool, const PgToolTarget& target,
                                         const std::vector<std::string>& args);

// The backups' folder (setting backup_dir, else "<data_dir>/backup"),
// without the closing '/'.
std::string BKP_Folder();
// The 7-Zip program (setting archiver).
std::string BKP_Archiver();

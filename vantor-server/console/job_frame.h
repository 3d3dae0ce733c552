#pragma once
// The frame every console maintenance job runs in: the installation's
// configuration, the check of a table name from the command line, and the
// job's end.
//
// Console lines go through u_tcp_fprintf on the console channel
// (zavt/tcp_print.h), which flushes standard output after each; detail
// lines through DEBUG_Printf. A job prints no connection text and no
// password.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/debug_printer.h"
#include "zavt/zavt_vantor.h"

class cBD;

// The configuration of the installation's default client.
std::unique_ptr<ZAVT::zavt_vantor> JOB_Config();

// Whether `name` is a base table of the public schema, asked with the name
// as an escaped literal. A name from the command line goes into no
// statement before this says yes.
bool JOB_IsPublicTable(cBD& db, const char* name);

// The table as a schema-qualified quoted identifier (public."name") in
// `out`; false (with the connection's error) when it cannot be made.
bool JOB_QuotedTable(cBD& db, const char* name, std::string& out);

// A table list that could not be read: logged with the connection's
// reason, the console line "ERRO AO IDENTIFICAR TABELAS [job n]" on
// `channel`, and the end of the process with `exitCode`.
[[noreturn]] void JOB_TablesNotListed(cBD& db, const char* job, int channel, int exitCode);

// Runs one DELETE or DROP of `job` on `table` (written as `statement`
// writes it): true when it ran, or when `table` itself is not in this
// installation (nothing to delete). A missing relation the statement
// reaches otherwise (a trigger that writes to a log table someone dropped)
// is a refusal like any other: false, said on the console ("ERRO AO APAGAR
// (<statement>): <reason>") and logged with the database's reason (the log
// is written only in a process that opened one: a job that runs on a
// server object); what to do next is the job's.
bool JOB_Deleted(cBD& db, const char* job, const char* table, const char* statement);

// The debug lines "EXIT(n)" under the job's header, then the end of the
// process with `code`.
[[noreturn]] void JOB_Exit(int code, const char* job, int line);

// A detail line of `job` under its debug header (printed only while the
// debug switch is on).
#define JOB_DEBUG(job, ...)                                                       \
  do {                                                                            \
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), job, __LINE__);  \
    DEBUG_Printf(__VA_ARGS__);                                                    \
  } while (0)

// Takes the machine-wide lock `name` (a file "<name>.lock" in `folder`)
// for the rest of the process: false while another process holds it, or
// when the lock file cannot be made (then `error` says why).
bool JOB_SingleInstance(const std::string& folder, const char* name, std::string* error);

// For its life, what this process creates (and the programs it starts) is
// its user's alone: files 0600 at most, folders 0700. A job that writes a
// copy of the database (every name, document and password digest in it)
// holds one while it writes.
class JOB_OwnerOnlyFiles {
 public:
  JOB_OwnerOnlyFiles() : previous_(::umask(kOwnerOnlyMask)) {}
  ~JOB_OwnerOnlyFiles() { ::umask(previous_); }
  JOB_OwnerOnlyFiles(const JOB_OwnerOnlyFiles&) = delete;
  JOB_OwnerOnlyFiles& operator=(const JOB_OwnerOnlyFiles&) = delete;

 private:
  static constexpr mode_t kOwnerOnlyMask = 077;
  mode_t previous_;
};

// The value after `option`; null when the option is absent. An option given
// last, without its value, ends the job `job` with exit code 1 and the
// console line "ERRO: FALTA O VALOR DE <option>".
const char* JOB_OptionValue(int argc, char** argv, const char* option, const char* job);

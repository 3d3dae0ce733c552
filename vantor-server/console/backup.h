#pragma once
// Backups of the installation's database: a dump by the PostgreSQL dump
// program, kept either as one gzip file of a custom-format dump
// ("<name>.ZAVz") or as 7-Zip volumes of a plain SQL dump
// ("<name>.ZAVz2.001", ...), and their restore.
//
// Folders (pg_tools.h): the backups' folder (setting backup_dir) holds the
// backups and, in "tmp/" (mode 0700), the dump while it is made; cloud
// copies are named in "cloud/" and their volumes go to "upload/".
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

class cVantorServer;

// Makes one backup of the database of `config`'s client, as the options of
// the command line ask (see VANTOR_CMD_CriarBackup in console_jobs.h).
// `name` receives the generated path, without extension, followed by the
// suffixes of the "-remove-" options; the files keep the path without them.
// 0 when the backup was written; 1 when it was not (nothing of it is left
// behind), also when another backup is running (said on the console). Ends
// the process when the tables cannot be listed (exit code 1). What it
// writes, and the folders it makes, are its user's alone (0600, 0700).
int VANTOR_BackupCriar(ZAVT::zavt_vantor* config, int argc, char** argv, u_string& name);

// Restores the backup `file` into the database of the server's client,
// whole or not at all: a ".ZAVz" file or a custom-format dump with its
// objects replaced (pg_restore --clean), a volume of ".ZAVz2" volumes or a
// plain SQL dump only into an empty database, as SQL only (a plain file is
// checked whole before anything of it is sent: a client command, a
// transaction statement, a COPY of a file or program of the database's
// host, a NUL byte, a statement over restore_statement_max_bytes or no
// statement at all refuses it; plain_dump_restore.h); either in one
// transaction, so a failed restore changes nothing. The objects go back to
// the owners the backup names; those of a role this cluster lacks stay
// with the restoring role (said on the console), every other keeps its
// owner, in both forms. A gzip file (all its members) or a 7-Zip file (by
// the sizes it lists, before it is unpacked) may grow to
// restore_inflate_max_bytes, no further, and a disk without room for it is
// said so. The work folder it unpacks into is its own, removed at its end;
// those of restores whose process is gone are removed when it starts. The
// third argument is not used. 0 restored, 1 not (the reason on the
// console, one line).
int VANTOR_BackupRestaurar(cVantorServer* server, const char* file, int unused);

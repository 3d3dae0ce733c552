#pragma once
// The daily archive of the database's data folder, for installations whose
// database runs as a Windows service (ZAVTPgBd) under c:/zavt/app/bd. Nothing
// in the server runs it.
#include <string>

// Once a day packs the data folder into a 7-Zip archive of 2 GB volumes and
// leaves a marker of the day; then clears a stale lock file of the database
// server with a forced write-ahead-log reset, and starts the database
// service. The database must be stopped: while the installation's database
// answers (or when it cannot be told), the routine refuses and runs nothing.
// An archiver that fails (on this platform: not found, 127) ends it before
// the lock file and the service start; the next call archives again. Each
// program runs with its arguments, without a shell.
void Database_ArchiveDataFolder();

// Whether the installation's database server is stopped: it does not answer
// at the address of the default client's connection. A server that answers
// (also one that refuses the login, or is starting or stopping) is running;
// a connection text that cannot be used tells nothing, and counts as
// running (false, with the reason in `why`).
bool Database_IsStopped(std::string* why);

#pragma once
// The installation's PostgreSQL cluster as the recovery jobs see it: its
// data folder (setting db_data_dir) and whether it is stopped. The steps
// that touch the data folder behind the database server's back (its
// archive, the removal of a stale lock file, the write-ahead-log reset) run
// only while it is stopped.
#include <string>


// The data folder of setting db_data_dir; "" when it is not set.
std::string DB_ClusterDataFolder();

// True when the cluster is stopped: no live postmaster named in the data
// folder's lock file, and nothing answers at the address of the default
// client's connection text. False with the reason in `why` when it runs, or
// when that cannot be told (no data folder set, a connection text that
// cannot be used): a running cluster is never taken for a stopped one.
bool DB_ClusterStopped(std::string* why);

// Whether this user may work on the cluster's files: the system's
// administrator (root), or the owner of the data folder.
bool IsCurrentUserLocalAdministrator();

#pragma once
// What the full database check and the system check share: the
// database-service steps and the end of the suite's other programs. The
// jobs themselves are in console_jobs.h.

// Ends every process of the suite's companion programs (setting
// restart_companions, comma-separated names), so that none holds a
// connection or a file while the database is repaired.
void SYS_EndCompanionPrograms();

// The database-service check and reinstall: the database runs as the host's
// own service here, which these steps leave alone. 0.
int CheckBdService();
int ReinstallBdService();

// Inserts the administrator login "admin" into zavt_login with the digest
// of the setting admin_recovery_password (never shown), created by "SYSTEM
// RECOVERY" at the database's time. It does not look for an existing one.
// The insert's result: 0, or -1 on failure.
int CriarLoginAdmin();

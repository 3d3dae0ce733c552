#pragma once
// The options the export jobs share: the folder their files go to and the
// client id their image names carry.
#include <string>

struct ExportTarget {
  int clientId = 0;    // in the file names only; the database is the default client's
  std::string folder;
};

// "-export-path <folder>" (else `defaultFolder`) and, when `withClientId`,
// "-clienteid <id>" (else the installation's default client). An option
// given last, without its value, ends the job `job` with exit code 1.
ExportTarget EXPORT_Target(int argc, char** argv, const char* defaultFolder, bool withClientId,
                           const char* job);

// Makes the target's folder when it is missing and checks that this process
// may write in it; when it cannot (no such place, no right to write), the
// job `job` ends with exit code 1 and the console line "ERRO: A PASTA <f>
// NAO PODE SER USADA: <reason>", before it has read or written anything.
void EXPORT_PrepareFolder(const ExportTarget& target, const char* job);

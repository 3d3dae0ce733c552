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

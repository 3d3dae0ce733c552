/*
 * Settles an export job's folder and client id, defaults first and command-line options over them,
 * then readies the folder. A missing option value or an unusable folder ends the process, so
 * callers get no error to check.
 */
#include "vantor-server/console/export_options.h"

#include <cstdlib>
#include <string>

#include "vantor-server/console/job_frame.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/tcp_print.h"

ExportTarget EXPORT_Target(int argc, char** argv, const char* defaultFolder, bool withClientId,
                           const char* job) {
  ExportTarget target;
  target.clientId = cVantorServerMulti::defaultClientId();
  target.folder = defaultFolder;
  if (withClientId) {
    if (const char* id = JOB_OptionValue(argc, argv, "-clienteid", job))
      target.clientId = std::atoi(id);
  }
  if (const char* folder = JOB_OptionValue(argc, argv, "-export-path", job)) target.folder = folder;
  return target;
}

void EXPORT_PrepareFolder(const ExportTarget& target, const char* job) {
  std::string reason;
  if (ZAVT::sDirectory::MakeWritable(target.folder, &reason)) return;
  LOGE("%s: ERRO: a pasta de exportação %s não pode ser usada: %s", job,
       vantor::log::Excerpt(target.folder).c_str(), reason.c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO: A PASTA %s NAO PODE SER USADA: %s",
                target.folder.c_str(), reason.c_str());
  // Never returns, so a job that gets past this function has a folder that passed the check.
  JOB_Exit(1, job, __LINE__);
}

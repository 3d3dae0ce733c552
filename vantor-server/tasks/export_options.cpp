#include "vantor-server/tasks/export_options.h"

#include <cstdlib>

#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/tasks/job_frame.h"
#include "zavt/console_args.h"

namespace {

// The argument after `option`, or null when the option is absent. An option
// that is the last argument ends the job.
const char* valueOf(int argc, char** argv, const char* option, const char* job) {
  const int at = u_CMD_Arg_Check(argc, argv, option);
  if (at <= 0) return nullptr;
  if (at + 1 >= argc || argv[at + 1] == nullptr) JOB_Exit(1, job, __LINE__);
  return argv[at + 1];
}

}  // namespace

ExportTarget EXPORT_Target(int argc, char** argv, const char* defaultFolder, bool withClientId,
                           const char* job) {
  ExportTarget target;
  target.clientId = cVantorServerMulti::defaultClientId();
  target.folder = defaultFolder;
  if (withClientId) {
    if (const char* id = valueOf(argc, argv, "-clienteid", job)) target.clientId = std::atoi(id);
  }
  if (const char* folder = valueOf(argc, argv, "-export-path", job)) target.folder = folder;
  return target;
}

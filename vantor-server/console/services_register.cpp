#include "vantor-server/console/services_register.h"

#include <string>

#include "platform/fs_drives.h"
#include "zavt/log.h"
#include "zavt/program_folder.h"

namespace {

struct SuiteService {
  const char* name;
  const char* program;  // file name, in the program folder
};

// The executables of the other four processes are named after the server's.
constexpr SuiteService kSuiteServices[] = {
    {"ZAVT-VANTOR-SERVER", "vantor-server"},
    {"ZAVT-VANTOR-SERVER-WS", "vantor-server-ws"},
    {"ZAVT-VANTOR-SERVER-FCGI", "vantor-server-fcgi"},
    {"ZAVT-VANTOR-SERVER-TASKS", "vantor-server-tasks"},
    {"ZAVT-VANTOR-SERVER-CLOUD", "vantor-server-cloud"},
};

// The platform step's further value: the default start of a service.
constexpr int kDefaultServiceStart = 0;

}  // namespace

void VANTOR_ServicesRegister() {
  const std::string folder = u_AppPathBin();
  for (const SuiteService& service : kSuiteServices) {
    const std::string program = folder + "/" + service.program;
    const int result = HAL_OS_ServiceInstall(program.c_str(), service.name, kDefaultServiceStart);
    LOGI("servico %s: %s (instalacao: %d)", service.name, program.c_str(), result);
  }
}

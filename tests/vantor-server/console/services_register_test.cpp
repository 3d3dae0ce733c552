// The registration of the suite's services: five programs of this
// program's folder, in order, handed to the platform (which registers
// nothing on this host) and each told in the log.
#include "vantor-server/console/services_register.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "zavt/program_folder.h"

namespace {

TEST(ServicesRegister, HandsEachServiceWithItsProgramInThisFolderInOrder) {
  vantor::test::LogCapture log;
  VANTOR_ServicesRegister();
  const std::string folder = u_AppPathBin();
  const char* const expected[][2] = {
      {"ZAVT-VANTOR-SERVER", "vantor-server"},
      {"ZAVT-VANTOR-SERVER-WS", "vantor-server-ws"},
      {"ZAVT-VANTOR-SERVER-FCGI", "vantor-server-fcgi"},
      {"ZAVT-VANTOR-SERVER-TASKS", "vantor-server-tasks"},
      {"ZAVT-VANTOR-SERVER-CLOUD", "vantor-server-cloud"},
  };
  int previous = -1;
  for (const auto& service : expected) {
    const std::string line = std::string("servico ") + service[0] + ": " + folder + "/" +
                             service[1] + " (instalacao: 0)";
    const int at = log.find(line);
    EXPECT_GT(at, previous) << line << "\n" << log.text();
    previous = at;
  }
}

}  // namespace

// The program refuses to start on a bad configuration, with one clear line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"
#include "vantor-server/status/status_web_service.h"
#include "web/web_server.h"
#include "zavt/settings.h"

namespace {

using vantor::test::runProgram;

std::string serverPath() { return vantor::test::binaryDir() + "/vantor-server/vantor-server"; }

TEST(StartupConfig, MissingConnectionTextExitsWithConfigCode) {
  std::string dir = vantor::test::freshDir("startup-config");
  std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << "client_id = 4\nlog_dir = " << dir << "\n";
  auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf}, 30000);
  EXPECT_EQ(result.exitCode, 78);
  EXPECT_EQ(result.err,
            "vantor-server: setting 'db_conninfo' is missing: set it in " + conf +
                " or in the environment variable VANTOR_DB_CONNINFO\n");
  EXPECT_EQ(result.out, "");
}

TEST(StartupConfig, EnvironmentOverridesTheFile) {
  std::string dir = vantor::test::freshDir("startup-env");
  std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << "db_conninfo = dbname=x\nclient_id = 4\nlog_dir = " << dir << "\n";
  auto result =
      runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf, "VANTOR_CLIENT_ID=zero"}, 30000);
  EXPECT_EQ(result.exitCode, 78);
  EXPECT_NE(result.err.find("'client_id'"), std::string::npos);

  auto missingFile = runProgram({serverPath()}, {"VANTOR_CONFIG=" + dir + "/none.conf"}, 30000);
  EXPECT_EQ(missingFile.exitCode, 78);
  EXPECT_NE(missingFile.err.find("none.conf"), std::string::npos);
}

// Settings the server cannot serve stop start-up as bad settings: an IPv6
// status address when the installed web library listens on IPv4 only (it
// would start no status route at all), and a history bound that is no
// whole number from 1 up.
TEST(StartupConfig, SettingsTheServerCannotServeExitWithConfigCode) {
  std::string dir = vantor::test::freshDir("startup-unservable");
  std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << "db_conninfo = dbname=x\nlog_dir = " << dir << "\n";
  struct Case {
    std::string variable;
    std::string key;
  };
  std::vector<Case> cases = {{"VANTOR_HISTORY_MAX_EVENTS_PER_FILE=0", "history_max_events_per_file"},
                             {"VANTOR_HISTORY_DOWNLOAD_MAX_BYTES=64MB", "history_download_max_bytes"}};
  if (!ZAVT::WebServer::ServesIPv6()) cases.push_back({"VANTOR_STATUS_LISTEN=::1", "status_listen"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf, c.variable}, 30000);
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_EQ(result.err.rfind("vantor-server: setting '" + c.key + "'", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // With IPv6 in the library the address passes the check (and is served).
  if (ZAVT::WebServer::ServesIPv6()) {
    vantor::Settings::instance().set("status_listen", "::1");
    std::string key, problem;
    EXPECT_TRUE(cStatusWebService::CheckSettings(&key, &problem)) << key << ": " << problem;
    vantor::Settings::instance().set("status_listen", "");
  }
}

}  // namespace

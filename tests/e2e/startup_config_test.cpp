// The program refuses to start on a bad configuration, with one clear line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/test_support.h"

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

}  // namespace

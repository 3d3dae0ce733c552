// The program refuses to start on a bad configuration, with one clear line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_support.h"
#include "vantor-server/app/command_line.h"
#include "vantor-server/status/status_web_service.h"
#include "web/web_server.h"
#include "zavt/settings.h"

namespace {

using vantor::test::kExitGuardMs;
using vantor::test::runProgram;

std::string serverPath() { return vantor::test::binaryDir() + "/vantor-server/vantor-server"; }

TEST(StartupConfig, MissingConnectionTextExitsWithConfigCode) {
  std::string dir = vantor::test::freshDir("startup-config");
  std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << "client_id = 4\nlog_dir = " << dir << "\n";
  auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf}, kExitGuardMs);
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
      runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf, "VANTOR_CLIENT_ID=zero"}, kExitGuardMs);
  EXPECT_EQ(result.exitCode, 78);
  EXPECT_NE(result.err.find("'client_id'"), std::string::npos);

  auto missingFile =
      runProgram({serverPath()}, {"VANTOR_CONFIG=" + dir + "/none.conf"}, kExitGuardMs);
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
    auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf, c.variable}, kExitGuardMs);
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

// Help, the version and an argument the program does not take end the
// process before the settings are read (here a file the server would refuse)
// and before anything is started: no log file, no data folder.
TEST(StartupConfig, HelpVersionAndUnknownOptionsStartNothing) {
  const std::string dir = vantor::test::freshDir("startup-command-line");
  const std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << "db_conninfo = dbname=x\nlog_dir = " << dir << "/log\ndata_dir = " << dir
                      << "/data\nstatus_listen = 127.0.0.1\nstatus_port = "
                      << vantor::test::unusedTcpPort() << "\nstauts_port = 1\n";
  const std::vector<std::string> env = {"VANTOR_CONFIG=" + conf};

  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto result = runProgram({serverPath(), "-console", help}, env, kExitGuardMs);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("usage: vantor-server [option ...]\n", 0), 0u) << result.out;
    for (const ProgramOption& option : ProgramOptions())
      for (const char* name : option.names)
        EXPECT_NE(result.out.find(name), std::string::npos) << name;
    EXPECT_NE(result.out.find("/etc/vantor-server/vantor-server.conf"), std::string::npos);
  }

  const auto version = runProgram({serverPath(), "--version"}, env, kExitGuardMs);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out.rfind("vantor-server ", 0), 0u) << version.out;

  // Whatever stands beside it, and wherever: options of other programs, a
  // word, a console job this program does not run.
  const std::vector<std::vector<std::string>> unknown = {
      {"--bogus"}, {"-resinc-all", "x"}, {"-dbg-sdk", "-debug"}, {"-backup"}, {"--help", "-h1"}};
  for (const auto& args : unknown) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> command = {serverPath()};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = runProgram(command, env, kExitGuardMs);
    EXPECT_EQ(result.exitCode, kExitUsage) << result.err;
    const std::string named = *std::find_if(args.begin(), args.end(), [](const std::string& a) {
      return a == "--bogus" || a == "x" || a == "-dbg-sdk" || a == "-backup" || a == "-h1";
    });
    EXPECT_EQ(result.err.rfind("vantor-server: unknown option '" + named + "'\nusage: ", 0), 0u)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/log"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/data"));
}

// A key the program does not know (a misspelt one would leave its setting
// at the default) stops start-up like a bad value: one line with the file
// and line, and the key meant when one is near.
TEST(StartupConfig, AnUnknownKeyInTheFileIsABadSetting) {
  const std::string dir = vantor::test::freshDir("startup-unknown-key");
  const std::string conf = dir + "/vantor-server.conf";
  struct Case {
    std::string line;
    std::string said;
  };
  const Case cases[] = {
      {"stauts_port = 1234", "unknown setting 'stauts_port' (did you mean 'status_port'?)"},
      {"Log_Dirr = /tmp", "unknown setting 'log_dirr' (did you mean 'log_dir'?)"},
      {"porta_do_servidor = 1", "unknown setting 'porta_do_servidor'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(conf) << "# site\ndb_conninfo = dbname=x\n[status]\n" << c.line
                        << "\nlog_dir = " << dir << "\n";
    const auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf}, kExitGuardMs);
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_EQ(result.err, "vantor-server: " + conf + ":4: " + c.said + "\n");
    EXPECT_EQ(result.out, "");
  }
}

// A log or data folder the server cannot write stops start-up as a bad
// setting naming the key and the folder, before anything is started.
TEST(StartupConfig, UnwritableLogAndDataFoldersAreBadSettings) {
  const std::string dir = vantor::test::freshDir("startup-unwritable");
  const std::string conf = dir + "/vantor-server.conf";
  std::ofstream(dir + "/a-file") << "not a folder";
  struct Case {
    std::string key;
    std::string folder;
  };
  // A folder under a file cannot be made, whoever runs the test; one of
  // mode 0500 only stops a user the mode binds (not root).
  std::vector<Case> cases = {{"log_dir", dir + "/a-file/log"}, {"data_dir", dir + "/a-file/data"}};
  if (::geteuid() != 0) {
    std::filesystem::create_directories(dir + "/read-only");
    ::chmod((dir + "/read-only").c_str(), 0500);
    cases.push_back({"log_dir", dir + "/read-only"});
    cases.push_back({"data_dir", dir + "/read-only"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.folder);
    std::ofstream(conf) << "db_conninfo = dbname=x\nlog_dir = " << dir << "/log\ndata_dir = "
                        << dir << "/data\nstatus_port = " << vantor::test::unusedTcpPort()
                        << "\n" << c.key << " = " << c.folder << "\n";
    const auto result = runProgram({serverPath()}, {"VANTOR_CONFIG=" + conf}, kExitGuardMs);
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_EQ(result.err.rfind("vantor-server: setting '" + c.key + "' names the folder " +
                                   c.folder + ", which cannot be",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace

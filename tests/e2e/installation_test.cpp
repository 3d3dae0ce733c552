// The installation as `cmake --install` makes it: the programs, the
// reference data where the server looks for it by default, the base schema,
// the sample settings file and the service unit, under a prefix of the
// test's own; the installed server, given no db_scripts_dir, finds the
// reference data there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/test_support.h"

namespace {

using vantor::test::ChildProcess;

// True for a regular file whose owner may execute it. stat follows symbolic links, so a link to
// such a file passes too, while a path that cannot be read gives false.
bool installedProgram(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// Runs in two halves that share one prefix: the installed files are first compared with their
// sources, then the server is started from that prefix against a test database. A failed install
// ends the test at once, since every later check reads from the prefix.
TEST(Installation, InstallsWhatTheDefaultsPointAtAndTheInstalledServerUsesIt) {
  const std::string prefix = vantor::test::freshDir("install-prefix") + "/usr";
  const auto install = vantor::test::runProgram(
      {VANTOR_CMAKE_COMMAND, "--install", vantor::test::binaryDir(), "--prefix", prefix}, {},
      300000);
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

  EXPECT_TRUE(installedProgram(prefix + "/bin/vantor-server"));
  EXPECT_TRUE(installedProgram(prefix + "/bin/vantor-schema-init"));
  const std::string reference = vantor::test::sourceDir() + "/sql/reference";
  // The source folder drives the loop, so a reference file added there is checked without changing
  // this test. An extra file that exists only under the prefix is not noticed.
  for (const auto& file : std::filesystem::directory_iterator(reference)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(vantor::test::fileBytes(prefix + "/share/vantor-server/sql/" + name),
              vantor::test::fileBytes(file.path().string()))
        << name;
  }
  EXPECT_EQ(vantor::test::fileBytes(prefix + "/share/vantor-server/base-schema.sql"),
            vantor::test::fileBytes(vantor::test::sourceDir() + "/sql/base-schema.sql"));
  // The sample settings file README's installation copies to /etc.
  const std::string sample = vantor::test::sourceDir() + "/dist/vantor-server.conf.example";
  // Two empty texts would compare equal below, so the sample must first prove to have content.
  ASSERT_NE(vantor::test::fileBytes(sample), "");
  EXPECT_EQ(vantor::test::fileBytes(prefix + "/share/vantor-server/vantor-server.conf.example"),
            vantor::test::fileBytes(sample));
  const std::string unit =
      vantor::test::fileBytes(prefix + "/lib/systemd/system/vantor-server.service");
  // The newline on both sides makes each entry match a whole line: "User=vantor-server2" would not
  // satisfy "User=vantor-server". The entries are wrapped in std::string because the first is a
  // concatenation and a braced list in a range-for needs one element type.
  for (const std::string& line :
       {"ExecStart=" + prefix + "/bin/vantor-server", std::string("User=vantor-server"),
        std::string("Environment=VANTOR_CONFIG=/etc/vantor-server/vantor-server.conf"),
        std::string("Restart=on-failure"), std::string("RestartPreventExitStatus=78 64")})
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  EXPECT_NE(vantor::test::fileBytes(prefix + "/lib/sysusers.d/vantor-server.conf")
                .find("u vantor-server "),
            std::string::npos);

  // The installed server over a database whose lookup tables are empty:
  // its start-up brings them in line with the installed files.
  vantor::test::PgDatabase db("e2e_install");
  ASSERT_TRUE(db.ok());
  // This zero is the baseline: the 12 rows awaited later can then only have come after this point.
  ASSERT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM devtypes"), "0");
  const std::string dir = vantor::test::freshDir("install-run");
  const std::string conf = dir + "/vantor-server.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server starts and reads it.
  std::ofstream(conf) << "client_id = 5\ndb_conninfo = " << db.conn() << "\ndata_dir = " << dir
                      << "/data\nlog_dir = " << dir << "/log\nstatus_listen = 127.0.0.1\n"
                      << "status_port = " << vantor::test::unusedTcpPort()
                      << "\nhub_address = 127.0.0.1:" << vantor::test::unusedTcpPort()
                      << "\nset_clock = 0\nntp_server = 127.0.0.1:"
                      << vantor::test::unusedUdpPort() << "\nntp_timeout_ms = 300\n"
                      << "time_service_host = 127.0.0.1:" << vantor::test::unusedTcpPort()
                      << "\ndevices_service_port = " << vantor::test::unusedTcpPort()
                      << "\nhub_event_port = " << vantor::test::unusedTcpPort() << "\n";
  ChildProcess server;
  std::string error;
  ASSERT_TRUE(server.start({prefix + "/bin/vantor-server"},
                           {"VANTOR_CONFIG=" + conf, "VANTOR_TEST_TIME_SCALE=0.02", "TZ=UTC"},
                           &error))
      << error;
  // The outcome is kept rather than asserted here, so that the server is stopped first and a
  // failure can print its error output and log.
  const bool seeded = vantor::test::waitFor(
      [&] {
        // Values come back as text, hence the string comparisons. devtypes must reach exactly 12
        // rows, localtipo only has to stop being empty.
        return vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM devtypes") == "12" &&
               vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM localtipo") != "0";
      },
      std::chrono::seconds(300));
  server.stop(SIGTERM, std::chrono::seconds(10));
  // The 5 in the log's name is the client_id written to the settings above; change both together.
  EXPECT_TRUE(seeded) << server.err() << "\n"
                      << vantor::test::fileBytes(dir + "/log/5-vantor-server.log");
}

}  // namespace

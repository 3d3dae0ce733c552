// README's "Database set-up" as an operator runs it: its commands, as
// printed, on a cluster set up as a stock installation is (every connection
// over TCP asks for a password), then the server with the settings file
// made from the installed sample, which must reach the database through
// the password file the set-up wrote.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/test_support.h"

namespace {

using vantor::test::PrivateCluster;
using vantor::test::PrivateClusterKind;

// The commands of README's section `title`: its indented code blocks, one
// line each (a line ending in '\' or '|' goes on in the next).
std::string sectionCommands(const std::string& title) {
  std::ifstream readme(vantor::test::sourceDir() + "/README.md");
  std::string commands, line;
  bool inSection = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## " + title;
      continue;
    }
    if (inSection && line.rfind("    ", 0) == 0) commands += line.substr(4) + "\n";
  }
  return commands;
}

// `text` with every `from` replaced by `to`; the count replaced in `count`.
std::string replaced(std::string text, const std::string& from, const std::string& to,
                     int* count) {
  *count = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++*count;
  }
  return text;
}

std::string userName() {
  const passwd* user = getpwuid(getuid());
  return user != nullptr ? user->pw_name : std::to_string(getuid());
}

std::string groupName() {
  const group* g = getgrgid(getgid());
  return g != nullptr ? g->gr_name : std::to_string(getgid());
}

// A folder of the test's own outside the build tree, which every user may
// read, removed with everything in it at the end: what the commands hand
// the cluster's superuser to read (the installed data files) must be where
// `postgres` can read it, as the install prefix is, while the clone may sit
// in a folder only its owner may enter (a home of mode 0700).
class ReadableFolder {
 public:
  ReadableFolder() {
    namespace fs = std::filesystem;
    // Under /tmp, as the test cluster's own folder (scripts/pg-test-cluster).
    char pattern[] = "/tmp/vantor-setup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) path_.clear();
  }
  ~ReadableFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ReadableFolder(const ReadableFolder&) = delete;
  ReadableFolder& operator=(const ReadableFolder&) = delete;

  // "" when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(DatabaseSetUp, ReadmesCommandsWorkAsPrintedWithPasswordAuthentication) {
  PrivateCluster pg(vantor::test::freshDir("setup-pg"), PrivateClusterKind::kStock);
  ASSERT_TRUE(pg.started());
  const auto cluster = vantor::test::readClusterEnv(pg.stateDir());
  ASSERT_TRUE(cluster);
  ASSERT_FALSE(cluster->socketDir.empty());

  // What the commands name on an installed machine, here in the test's own
  // folders: the service user's home (its data folder) and the installed
  // data files. The service user is the test's own user, who owns the
  // password file as the service's user would. The data files are copies,
  // in a folder `postgres` can read.
  const std::string dir = vantor::test::freshDir("setup");
  const std::string home = dir + "/home";
  const ReadableFolder readable;
  ASSERT_NE(readable.path(), "");
  const std::string share = readable.path();
  namespace fs = std::filesystem;
  fs::copy_file(vantor::test::sourceDir() + "/sql/base-schema.sql", share + "/base-schema.sql");
  fs::permissions(share + "/base-schema.sql", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
  std::string script = sectionCommands("Database set-up");
  ASSERT_NE(script, "");
  struct Substitution {
    std::string from, to;
  };
  const Substitution substitutions[] = {
      {"-o vantor-server -g vantor-server", "-o " + userName() + " -g " + groupName()},
      {"/var/lib/vantor-server", home},
      {"/usr/share/vantor-server/", share + "/"},
  };
  for (const Substitution& s : substitutions) {
    int count = 0;
    script = replaced(script, s.from, s.to, &count);
    EXPECT_GT(count, 0) << s.from << " is no longer in README's commands:\n" << script;
  }
  // The cluster runs as `postgres` when the tests run as root, and as the
  // tests' user otherwise, who cannot use runuser: then the commands run as
  // that user, the cluster's owner.
  const std::string asOwner =
      getuid() == 0 ? "" : "runuser() { [ \"$1\" = -u ] && shift 3; \"$@\"; }\n";
  const std::string programs = vantor::test::binaryDir() + "/tools/schema_init";
  const char* path = std::getenv("PATH");
  const auto setUp = vantor::test::runProgram(
      {"/bin/bash", "-c", "set -euo pipefail\n" + asOwner + script},
      {"PATH=" + programs + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "PGHOST=" + cluster->socketDir,
       "PGPORT=" + cluster->port, "PGUSER=postgres", "VANTOR_TEST_TIME_SCALE=0.02"},
      300000);
  ASSERT_EQ(setUp.exitCode, 0) << script << "\n" << setUp.out << setUp.err;
  EXPECT_NE(setUp.out.find("vantor-schema-init: done: all "), std::string::npos) << setUp.out;

  // The password file: the service user's alone, one line for the role,
  // whatever the database.
  const std::string passfile = home + "/.pgpass";
  struct stat info {};
  ASSERT_EQ(::stat(passfile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_TRUE(std::regex_match(vantor::test::fileBytes(passfile),
                               std::regex(R"(\*:\*:\*:vantor:[0-9a-f]{48}\n)")))
      << vantor::test::fileBytes(passfile);
  // The role logs in over TCP only with it.
  const std::string tcp = "host=localhost port=" + cluster->port + " dbname=vantor user=vantor";
  const auto without = vantor::test::runSql(tcp + " passfile=" + dir + "/none", "SELECT 1");
  EXPECT_FALSE(without.ok);
  EXPECT_NE(without.error.find("password"), std::string::npos) << without.error;
  // A misspelt database name gets the database's own reason, as
  // Troubleshooting tells it, not a password the file does not give.
  const auto misspelt = vantor::test::runSql(
      "host=localhost port=" + cluster->port + " dbname=vantr user=vantor passfile=" + passfile,
      "SELECT 1");
  EXPECT_FALSE(misspelt.ok);
  EXPECT_NE(misspelt.error.find("database \"vantr\" does not exist"), std::string::npos)
      << misspelt.error;

  // The settings file made from the installed sample, as "Installation"
  // says (its hub address set, here with the test's folders and ports in
  // the environment): the server reaches the database through the password
  // file. -resinc-all writes its marker row there, as the service's user.
  int count = 0;
  const std::string sample = replaced(
      vantor::test::fileBytes(vantor::test::sourceDir() + "/dist/vantor-server.conf.example"),
      "/var/lib/vantor-server", home, &count);
  ASSERT_GT(count, 0);
  const std::string conf = dir + "/vantor-server.conf";
  std::ofstream(conf) << sample;
  const auto resync = vantor::test::runProgram(
      {vantor::test::binaryDir() + "/vantor-server/vantor-server", "-resinc-all"},
      {"VANTOR_CONFIG=" + conf, "PGPORT=" + cluster->port, "VANTOR_HUB_ADDRESS=127.0.0.1:1",
       "VANTOR_DATA_DIR=" + dir + "/data", "VANTOR_LOG_DIR=" + dir + "/log",
       "VANTOR_STATUS_LISTEN=127.0.0.1",
       "VANTOR_STATUS_PORT=" + std::to_string(vantor::test::unusedTcpPort()),
       "VANTOR_TEST_TIME_SCALE=0.02", "TZ=UTC"},
      60000);
  EXPECT_EQ(resync.exitCode, 0) << resync.out << resync.err;
  EXPECT_EQ(resync.out, "\nResincronizando tudo...\n\r\nPronto\n\n\r\n");
  const std::string superuser = "host=" + cluster->socketDir + " port=" + cluster->port +
                                " user=postgres dbname=vantor";
  EXPECT_EQ(vantor::test::sqlValue(superuser, "SELECT count(*) FROM tblusuarios WHERE sinc='3'"),
            "1");
}

}  // namespace

// The recovery jobs, run through the test driver: the system check on a
// cluster of the test's own that keeps running (nothing of its files is
// touched), the login table made again, and the full database check's
// attempts up to the first backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console_job_runner.h"
#include "support/pg_test.h"
#include "support/test_support.h"

namespace {

using vantor::test::ConsoleJobRunner;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;

constexpr const char* kRecoveryPassword = "Recupera-Admin-77";

// Environment variables the driver inherits for one test.
class RecoveryEnv {
 public:
  // A list, not a vector: a braced single pair would also read as a vector
  // built from two iterators, or as a copy of another RecoveryEnv.
  explicit RecoveryEnv(std::initializer_list<std::pair<std::string, std::string>> values)
      : values_(values) {
    for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~RecoveryEnv() {
    for (const auto& entry : values_) ::unsetenv(entry.first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

std::string clusterDataFolder(const std::string& stateDir) {
  std::ifstream in(stateDir + "/cluster.env");
  const std::string key = "export VANTOR_PG_DATA=";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}

// Everything the job left for an operator: its output and its log.
std::string allOutput(const ProgramResult& r, const ConsoleJobRunner& runner) {
  std::string text = r.out + r.err;
  const auto logs = std::filesystem::path(runner.photoDir()).parent_path() / "log";
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(logs, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) text += vantor::test::fileBytes(it->path().string());
  return text;
}

TEST(SystemCheck, RunningClusterIsLeftAloneAndTheLostLoginTableComesBack) {
  vantor::test::PrivateCluster pg(vantor::test::freshDir("system-check-pg"));
  ASSERT_TRUE(pg.started());
  const std::string data = clusterDataFolder(pg.stateDir());
  ASSERT_FALSE(data.empty());
  const std::string conn = vantor::test::createDatabase("system_check", pg.stateDir());
  ASSERT_FALSE(conn.empty());
  ASSERT_TRUE(vantor::test::runSql(conn, "DROP TABLE zavt_login CASCADE").ok);

  RecoveryEnv env({{"VANTOR_DB_DATA_DIR", data},
                 {"VANTOR_ADMIN_RECOVERY_PASSWORD", kRecoveryPassword},
                 {"VANTOR_TEST_TIME_SCALE", "0.02"}});
  ConsoleJobRunner runner("system-check", conn);
  const ProgramResult r = runner.run({"-check-system", "-debug"});
  // Made again, yet the database had failed: the operator looks first.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("REINICIO DO LOG DO BANCO RECUSADO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ARQUIVO DE BLOQUEIO MANTIDO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RECUPERADO LOGIN: admin"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(data + "/postmaster.pid"));

  EXPECT_EQ(vantor::test::sqlValue(conn, "SELECT count(*) FROM zavt_login"), "1");
  EXPECT_EQ(vantor::test::sqlValue(
                conn, "SELECT login || '|' || trim(senha) || '|' || ativo || '|' || "
                      "trim(criado_por) || '|' || criado_por_id || '|' || trim(criado_em) || '|' "
                      "|| (data_criacao IS NOT NULL) FROM zavt_login"),
            std::string("admin|") +
                vantor::test::sqlValue(conn, std::string("SELECT md5('") + kRecoveryPassword +
                                                 "')") +
                "|1|SYSTEM RECOVERY|0|SERVIDOR/SYSTEM RECOVERY|true");
  EXPECT_EQ(allOutput(r, runner).find(kRecoveryPassword), std::string::npos);

  // With the table back (and no row missing an admin), the check goes on to
  // the access groups and ends well; the login is not made twice.
  const ProgramResult again = runner.run({"-check-system", "-debug"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("CHECK GROUPS"), std::string::npos) << again.out;
  EXPECT_EQ(vantor::test::sqlValue(conn, "SELECT count(*) FROM zavt_login"), "1");
}

// The full check has the database vacuumed in full and reindexed on every
// attempt, its system catalogs with it, the cluster-wide ones too.
class FullDatabaseCheck : public vantor::test::OwnClusterSuite {
 protected:
  static std::string stateDir() { return clusterStateDir(); }
};

TEST_F(FullDatabaseCheck, FirstAttemptEndsWithABackupAndArchivingRefusesWithoutAStoppedCluster) {
  PgDatabase db("full_check", vantor::test::PgContent::kTemplate, stateDir());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(vantor::test::runSql(db.conn(),
                                   "INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'A');"
                                   "INSERT INTO tblvantors (datahora) VALUES (NULL), (now())")
                  .ok);
  RecoveryEnv env({{"VANTOR_TEST_TIME_SCALE", "0.02"}});
  ConsoleJobRunner runner("full-check", db.conn());

  // No data folder known: the archive cannot be made, nothing else runs.
  ProgramResult r = runner.run({"-check-database-full"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("A PASTA DE DADOS NAO FOI ARQUIVADA"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("TENTATIVA"), std::string::npos) << r.out;

  r = runner.run({"-check-database-full", "-ignore-backup"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("TENTATIVA: 1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("TENTATIVA: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VERIFICANDO TABELA: tblusuarios"), std::string::npos) << r.out;
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM tblvantors"), "1");
  const auto backups = std::filesystem::path(runner.photoDir()).parent_path() / "data/backup";
  int found = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(backups, error), end; !error && it != end;
       it.increment(error))
    if (it->path().extension() == ".ZAVz") ++found;
  EXPECT_EQ(found, 1);
}

// While another backup runs, every attempt's backup is refused (the lock is
// held here): the check does not take that for a backup made. It goes
// through its seven attempts and ends with 1, with no backup anywhere.
TEST_F(FullDatabaseCheck, NoBackupMadeIsNoSuccess) {
  PgDatabase db("full_check_busy", vantor::test::PgContent::kTemplate, stateDir());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(
      vantor::test::runSql(db.conn(), "INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'A')")
          .ok);
  RecoveryEnv env({{"VANTOR_TEST_TIME_SCALE", "0.02"}});
  ConsoleJobRunner runner("full-check-busy", db.conn());
  const auto backups = std::filesystem::path(runner.photoDir()).parent_path() / "data/backup";
  std::filesystem::create_directories(backups / "tmp");
  const int lock = ::open((backups / "tmp/ZAVT-Vantor-Server-BackupCriar.lock").c_str(),
                          O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const ProgramResult r = runner.run({"-check-database-full", "-ignore-backup"});
  ::close(lock);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("TENTATIVA: 7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OUTRO BACKUP ESTA SENDO FEITO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NAO FOI POSSIVEL RECUPERAR OS DADOS DE FORMA AUTOMATICA"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Efetue os testes"), std::string::npos) << r.out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(backups, error), end; !error && it != end;
       it.increment(error))
    EXPECT_NE(it->path().extension(), ".ZAVz") << it->path();
}

}  // namespace

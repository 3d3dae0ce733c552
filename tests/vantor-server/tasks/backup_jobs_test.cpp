// The backup and restore jobs against the test database with the real
// PostgreSQL programs and 7-Zip: what a backup holds comes back whole into
// another database; and, in this process with a recording command runner,
// what the dump program is handed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console_job_runner.h"
#include "platform/program_runner.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/tasks/backup.h"
#include "zavt/settings.h"

namespace {

using vantor::test::ConsoleJobRunner;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;

// The rows a backup must bring back, as text.
constexpr const char* kUserRows =
    "SELECT string_agg(id || ':' || nome || ':' || coalesce(sinc, '-'), ',' ORDER BY id) FROM "
    "tblusuarios";

// Lists only the regular files directly in the folder, so the tmp folder below the backups is not
// counted. A folder that does not exist sets the error code and gives an empty list instead of
// throwing.
std::vector<std::string> backupFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool backupTableExists(const std::string& conn, const std::string& table) {
  return vantor::test::sqlValue(conn, "SELECT count(*) FROM information_schema.tables WHERE "
                                      "table_schema='public' AND table_name='" + table + "'") ==
         "1";
}

// Gives each test a database and a job runner named after the test, so that tests do not share
// rows or backups. The seeded rows are what the restores are compared against.
class BackupJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    source_ = std::make_unique<PgDatabase>(std::string("bkp_") + info->name());
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the database
    // and runner unchecked.
    ASSERT_TRUE(source_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(std::string("bkp-") + info->name(),
                                                 source_->conn());
    // The runner's data folder, and so the backups' default folder under it.
    backups_ = std::filesystem::path(runner_->photoDir()).parent_path().string() + "/data/backup";
    // The names carry accents and a quote, one sinc is NULL and the ids have a gap, so a loss in
    // encoding, quoting or NULLs shows in the compared text. The two extra tables are there to be
    // left out of the backup, and photo 77 to be carried by it.
    sql(source_->conn(),
        "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (1, 1, 'Jo\u00e3o', '1'), "
        "(2, 2, 'Ana ''Visitante''', NULL), (30, 1, 'Z\u00e9', '0');"
        "CREATE TABLE cloud_fila (id integer); CREATE TABLE tblvantors60dias (id integer);"
        "INSERT INTO tblfotos (id) VALUES (77);");
  }

  // Returns void because ASSERT_TRUE leaves the function without a value. It leaves only this
  // helper: a calling test goes on after a failed statement, with the failure recorded.
  static void sql(const std::string& conn, const std::string& text) {
    const auto r = vantor::test::runSql(conn, text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }

  // Members are destroyed in reverse order, so the runner goes before the database it was given.
  std::unique_ptr<PgDatabase> source_;
  std::unique_ptr<ConsoleJobRunner> runner_;
  std::string backups_;
};

TEST_F(BackupJobs, OneFileBackupRestoresIntoAnotherDatabaseWithTheSameRows) {
  const ProgramResult made = runner_->run({"-backup"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto files = backupFilesIn(backups_);
  // Fatal, because files[0] is read next.
  ASSERT_EQ(files.size(), 1u) << made.out;
  EXPECT_TRUE(files[0].ends_with(".ZAVz")) << files[0];
  // The dump in the work folder is gone; only the lock file stays.
  for (const auto& left : backupFilesIn(backups_ + "/tmp"))
    EXPECT_TRUE(left.ends_with(".lock")) << left;

  // Into a copy of the template with other rows: the backup's replace them.
  PgDatabase target("bkp_target");
  ASSERT_TRUE(target.ok());
  // User 99 is not in the source, so the equal row texts further down also show that the restore
  // removed it.
  sql(target.conn(), "INSERT INTO tblusuarios (id, tipo, nome) VALUES (99, 1, 'Outro')");
  ConsoleJobRunner restorer("bkp-restore-one", target.conn());
  const ProgramResult restored = restorer.run({"-recuperar-copia", backups_ + "/" + files[0]});
  ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("RESTAURAR BACKUP TUDO OK"), std::string::npos) << restored.out;
  EXPECT_EQ(vantor::test::sqlValue(target.conn(), kUserRows),
            vantor::test::sqlValue(source_->conn(), kUserRows));
  // Photo 77 was inserted only into the source; finding it here shows that a backup without
  // -remove-tblfotos carries the photos.
  EXPECT_EQ(vantor::test::sqlValue(target.conn(), "SELECT count(*) FROM tblfotos WHERE id=77"),
            "1");
  // Left out of every backup.
  EXPECT_FALSE(backupTableExists(target.conn(), "cloud_fila"));
  EXPECT_FALSE(backupTableExists(target.conn(), "tblvantors60dias"));
}

TEST_F(BackupJobs, VolumeBackupRestoresOnlyIntoAnEmptyDatabase) {
  const ProgramResult made = runner_->run({"-backup", "-formato2", "-remove-tblfotos"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto files = backupFilesIn(backups_);
  ASSERT_EQ(files.size(), 1u) << made.out;
  // This format is written in numbered volumes; the data is small enough for the first to be the
  // only one, and it is the one handed to the restore.
  EXPECT_TRUE(files[0].ends_with(".ZAVz2.001")) << files[0];
  const std::string volume = backups_ + "/" + files[0];

  // Into the database it came from: its tables are there, the restore
  // fails in its one transaction and changes nothing.
  sql(source_->conn(), "INSERT INTO tblusuarios (id, tipo, nome) VALUES (31, 1, 'Depois')");
  const std::string before = vantor::test::sqlValue(source_->conn(), kUserRows);
  ConsoleJobRunner intoSource("bkp-restore-busy", source_->conn());
  const ProgramResult refused = intoSource.run({"-restaurar-backup", volume});
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("RESTAURAR BACKUP ERRO"), std::string::npos) << refused.out;
  EXPECT_EQ(vantor::test::sqlValue(source_->conn(), kUserRows), before);

  const auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  // The process id keeps test runs side by side on one cluster from using the same name; the DROP
  // clears what an earlier run with the same id may have left.
  const std::string empty = "bkp_empty_" + std::to_string(::getpid());
  const std::string admin = vantor::test::connectionText(*cluster, "postgres");
  sql(admin, "DROP DATABASE IF EXISTS " + empty);
  // Sent apart from the DROP, since PostgreSQL refuses both statements inside a transaction block.
  // template0 is the template that allows an encoding and locale other than its own, and it brings
  // no tables that the restore would collide with.
  sql(admin, "CREATE DATABASE " + empty + " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' "
             "LC_CTYPE 'C'");
  const std::string emptyConn = vantor::test::connectionText(*cluster, empty);
  ConsoleJobRunner intoEmpty("bkp-restore-empty", emptyConn);
  const ProgramResult restored = intoEmpty.run({"-restaurar-backup", volume});
  // Not fatal, so that a failed restore still reaches the dropDatabase below; the rows are read
  // before the drop and judged after it.
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  const std::string rows = vantor::test::sqlValue(emptyConn, kUserRows);
  vantor::test::dropDatabase(emptyConn);
  // The seeded rows exactly: user 2 has no sinc and shows '-', and user 31, added after the
  // backup, is absent.
  EXPECT_EQ(rows, "1:Jo\u00e3o:1,2:Ana 'Visitante':-,30:Z\u00e9:0");
}

TEST_F(BackupJobs, AMissingFileOrAFailedDumpLeavesNothingBehind) {
  const ProgramResult missing = runner_->run({"-restaurar-backup", backups_ + "/nada.ZAVz"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("ERRO: O arquivo: " + backups_ + "/nada.ZAVz n\u00e3o existe"),
            std::string::npos)
      << missing.out;

  // A table that is not there: pg_dump refuses, no backup is left.
  const ProgramResult failed = runner_->run({"-backup", "-one-table", "nao_existe"});
  EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("ERRO AO FAZER O BACKUP"), std::string::npos) << failed.out;
  // Holds both for an empty folder and for one that was never made.
  EXPECT_TRUE(backupFilesIn(backups_).empty());
  for (const auto& left : backupFilesIn(backups_ + "/tmp"))
    EXPECT_TRUE(left.ends_with(".lock")) << left;
}

// In this process, with the dump program replaced: the password reaches it
// through its environment only, and its arguments name the configured
// database and leave out what the options ask.
TEST(BackupDumpCommand, PasswordOnlyInTheEnvironmentAndTheTablesLeftOut) {
  PgDatabase db("bkp_args");
  ASSERT_TRUE(db.ok());
  // The quotes keep the capitals and the star in the table's name. No option below names this
  // table, yet the dump is expected to leave it out.
  ASSERT_TRUE(vantor::test::runSql(db.conn(), "CREATE TABLE \"View_Odd*\" (id integer)").ok);
  const std::string password = "Segredo-do-Banco-42";
  const std::string folder = vantor::test::freshDir("bkp-args");
  auto& settings = vantor::Settings::instance();
  // The settings are shared by the whole process, so the earlier values are kept to be put back
  // for the tests that follow.
  const auto previousConn = settings.find("db_conninfo");
  const auto previousDir = settings.find("backup_dir");
  settings.set("db_conninfo", db.conn() + " password=" + password);
  settings.set("backup_dir", folder);

  std::vector<vantor::platform::Command> seen;
  int result = -1;
  u_string name;
  {
    // The replacement lasts until the end of this block. It records each command and reports
    // success without starting a program.
    vantor::platform::ScopedCommandRunner runner([&](const vantor::platform::Command& c) {
      seen.push_back(c);
      const auto file = std::find(c.argv.begin(), c.argv.end(), "--file");
      // Leaves a file where --file points, as the real dump would, so the job has something to
      // turn into the backup.
      if (file != c.argv.end() && file + 1 != c.argv.end()) std::ofstream(*(file + 1)) << "dump";
      vantor::platform::CommandResult r;
      r.started = true;
      r.exited = true;
      r.exitCode = 0;
      return r;
    });
    ZAVT::zavt_vantor config(1, true);
    // The count passed below is 4: the closing nullptr is not an argument, it ends the list as in
    // main's argv.
    const char* argv[] = {"vantor-server", "-backup", "-remove-tblfotos", "-remove-tblvisitas",
                          nullptr};
    result = VANTOR_BackupCriar(&config, 4, const_cast<char**>(argv), name);
  }
  // Put back before the first ASSERT, which would leave the test with the changed settings still
  // in place.
  if (previousConn) settings.set("db_conninfo", *previousConn);
  if (previousDir) settings.set("backup_dir", *previousDir);
  else settings.set("backup_dir", "");

  EXPECT_EQ(result, 0);
  ASSERT_EQ(seen.size(), 1u);
  const auto& argv = seen[0].argv;
  EXPECT_TRUE(argv[0].ends_with("/pg_dump")) << argv[0];
  for (const auto& arg : argv) EXPECT_EQ(arg.find(password), std::string::npos) << arg;
  EXPECT_NE(std::find(seen[0].env.begin(), seen[0].env.end(), "PGPASSWORD=" + password),
            seen[0].env.end());
  // True when the value stands right after the option at any place in the arguments. -T occurs
  // several times, so looking only at its first occurrence would not do.
  auto follows = [&](const std::string& option, const std::string& value) {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == option && argv[i + 1] == value) return true;
    return false;
  };
  const auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  EXPECT_TRUE(follows("--host", cluster->host));
  EXPECT_TRUE(follows("--port", cluster->port));
  EXPECT_TRUE(follows("--format", "custom"));
  EXPECT_TRUE(follows("-T", "public.\"tblvantors60dias\""));
  EXPECT_TRUE(follows("-T", "public.\"View_Odd*\""));  // only that name, case and star kept
  EXPECT_TRUE(follows("-T", "public.\"tblfotos\""));
  // Asked for by -remove-tblvisitas: the tables an option leaves out need not bear the option's
  // name.
  EXPECT_TRUE(follows("-T", "public.\"tblvis_empresas\""));
  // None of the given options concerns this table, so it must stay in the dump.
  EXPECT_FALSE(follows("-T", "public.\"zavt_logs\""));
  EXPECT_EQ(argv.back(), vantor::test::sqlValue(db.conn(), "SELECT current_database()"));
  // The name carries the suffixes; the file does not.
  EXPECT_TRUE(std::string(name).ends_with("-sem_fotos-sem_visitas")) << name;
  const auto files = backupFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  // The returned name includes the folder. With its 22-character suffix cut off and ".ZAVz" added,
  // it must be the path of the one file there.
  EXPECT_EQ(folder + "/" + files[0],
            name.substr(0, name.size() - std::string("-sem_fotos-sem_visitas").size()) + ".ZAVz");
}

}  // namespace

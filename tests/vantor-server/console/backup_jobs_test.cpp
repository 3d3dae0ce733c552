// The backup and restore jobs against the test database with the real
// PostgreSQL programs and 7-Zip: what a backup holds comes back whole into
// another database; and, in this process with a recording command runner,
// what the dump program is handed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console_job_runner.h"
#include "platform/program_runner.h"
#include "support/pg_test.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "vantor-server/console/backup.h"
#include "zavt/zlib_file.h"

namespace {

using vantor::test::ConsoleJobRunner;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;
using vantor::test::ScopedEnv;
using vantor::test::ScopedSetting;

// The rows a backup must bring back, as text.
constexpr const char* kUserRows =
    "SELECT string_agg(id || ':' || nome || ':' || coalesce(sinc, '-'), ',' ORDER BY id) FROM "
    "tblusuarios";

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

// The permission bits of a file or folder.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// The public tables a backup holds (but `except`), counted by owner:
// "role:count,..." in role order.
std::string tableOwners(const std::string& conn, const std::string& except = "") {
  return vantor::test::sqlValue(
      conn, "SELECT string_agg(tableowner || ':' || n, ',' ORDER BY tableowner) FROM (SELECT "
            "tableowner, count(*) AS n FROM pg_tables WHERE schemaname='public' AND tablename "
            "NOT LIKE 'cloud\\_%' AND tablename <> 'tblvantors60dias' AND tablename <> '" +
                except + "' GROUP BY tableowner) o");
}

// An empty LATIN1 database of the shared cluster, dropped at the end.
class EmptyDatabase {
 public:
  explicit EmptyDatabase(const std::string& name) {
    const auto cluster = vantor::test::readClusterEnv();
    if (!cluster) return;
    const std::string unique = name + "_" + std::to_string(::getpid());
    const std::string admin = vantor::test::connectionText(*cluster, "postgres");
    if (!vantor::test::runSql(admin, "DROP DATABASE IF EXISTS " + unique).ok ||
        !vantor::test::runSql(admin, "CREATE DATABASE " + unique +
                                         " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' "
                                         "LC_CTYPE 'C'")
             .ok)
      return;
    conn_ = vantor::test::connectionText(*cluster, unique);
  }
  ~EmptyDatabase() {
    if (!conn_.empty()) vantor::test::dropDatabase(conn_);
  }
  EmptyDatabase(const EmptyDatabase&) = delete;
  EmptyDatabase& operator=(const EmptyDatabase&) = delete;
  const std::string& conn() const { return conn_; }

 private:
  std::string conn_;
};

class BackupJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    source_ = std::make_unique<PgDatabase>(std::string("bkp_") + info->name());
    ASSERT_TRUE(source_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(std::string("bkp-") + info->name(),
                                                 source_->conn());
    // The runner's data folder, and so the backups' default folder under it.
    backups_ = std::filesystem::path(runner_->photoDir()).parent_path().string() + "/data/backup";
    sql(source_->conn(),
        "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (1, 1, 'Jo\u00e3o', '1'), "
        "(2, 2, 'Ana ''Visitante''', NULL), (30, 1, 'Z\u00e9', '0');"
        "CREATE TABLE cloud_fila (id integer); CREATE TABLE tblvantors60dias (id integer);"
        "INSERT INTO tblfotos (id) VALUES (77);");
  }

  static void sql(const std::string& conn, const std::string& text) {
    const auto r = vantor::test::runSql(conn, text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }

  std::unique_ptr<PgDatabase> source_;
  std::unique_ptr<ConsoleJobRunner> runner_;
  std::string backups_;
};

TEST_F(BackupJobs, OneFileBackupRestoresIntoAnotherDatabaseWithTheSameRows) {
  const ProgramResult made = runner_->run({"-backup"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto files = backupFilesIn(backups_);
  ASSERT_EQ(files.size(), 1u) << made.out;
  EXPECT_TRUE(files[0].ends_with(".ZAVz")) << files[0];
  // The dump in the work folder is gone; only the lock file stays.
  for (const auto& left : backupFilesIn(backups_ + "/tmp"))
    EXPECT_TRUE(left.ends_with(".lock")) << left;

  // Into a copy of the template with other rows: the backup's replace them.
  PgDatabase target("bkp_target");
  ASSERT_TRUE(target.ok());
  sql(target.conn(), "INSERT INTO tblusuarios (id, tipo, nome) VALUES (99, 1, 'Outro')");
  ConsoleJobRunner restorer("bkp-restore-one", target.conn());
  const ProgramResult restored = restorer.run({"-recuperar-copia", backups_ + "/" + files[0]});
  ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("RESTAURAR BACKUP TUDO OK"), std::string::npos) << restored.out;
  EXPECT_EQ(vantor::test::sqlValue(target.conn(), kUserRows),
            vantor::test::sqlValue(source_->conn(), kUserRows));
  EXPECT_EQ(vantor::test::sqlValue(target.conn(), "SELECT count(*) FROM tblfotos WHERE id=77"),
            "1");
  // Left out of every backup.
  EXPECT_FALSE(backupTableExists(target.conn(), "cloud_fila"));
  EXPECT_FALSE(backupTableExists(target.conn(), "tblvantors60dias"));
}

TEST_F(BackupJobs, VolumeBackupRestoresOnlyIntoAnEmptyDatabase) {
  // Backslashes in SQL strings and in COPY data are the database's text.
  sql(source_->conn(), "COMMENT ON TABLE tblusuarios IS 'c:\\zavt\\';"
                       "UPDATE tblusuarios SET sobrenome=E'a\\\\b\\tc' WHERE id=1");
  const ProgramResult made = runner_->run({"-backup", "-formato2", "-remove-tblfotos"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto files = backupFilesIn(backups_);
  ASSERT_EQ(files.size(), 1u) << made.out;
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

  EmptyDatabase empty("bkp_empty");
  ASSERT_FALSE(empty.conn().empty());
  ConsoleJobRunner intoEmpty("bkp-restore-empty", empty.conn());
  const ProgramResult restored = intoEmpty.run({"-restaurar-backup", volume});
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  const std::string rows = vantor::test::sqlValue(empty.conn(), kUserRows);
  const std::string texts = vantor::test::sqlValue(
      empty.conn(), "SELECT obj_description('tblusuarios'::regclass) || '|' || sobrenome FROM "
                    "tblusuarios WHERE id=1");
  EXPECT_EQ(rows, "1:Jo\u00e3o:1,2:Ana 'Visitante':-,30:Z\u00e9:0");
  EXPECT_EQ(texts, "c:\\zavt\\|a\\b\tc");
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
  EXPECT_TRUE(backupFilesIn(backups_).empty());
  for (const auto& left : backupFilesIn(backups_ + "/tmp"))
    EXPECT_TRUE(left.ends_with(".lock")) << left;
}

// What a backup writes is its user's alone: the folders the job makes 0700,
// the gzip file and the 7-Zip volumes 0600, whatever the umask it starts
// with.
TEST_F(BackupJobs, BackupFilesAndTheFoldersTheJobMakesAreTheUsersAlone) {
  const mode_t previous = ::umask(022);
  const ProgramResult one = runner_->run({"-backup"});
  const ProgramResult volumes = runner_->run({"-backup", "-formato2"});
  ::umask(previous);
  ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
  ASSERT_EQ(volumes.exitCode, 0) << volumes.out << volumes.err;
  for (const char* folder : {"", "/tmp", "/cloud", "/upload"})
    EXPECT_EQ(modeOf(backups_ + folder), 0700u) << folder;
  const auto files = backupFilesIn(backups_);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) EXPECT_EQ(modeOf(backups_ + "/" + file), 0600u) << file;
}

// A custom-format backup gives back the owners the database had, as a plain
// one does: every table of zavusr is zavusr's again after a restore into a
// database whose tables it replaces, and zavusr reads them. A role the
// backup names that this cluster lacks leaves its objects, and only those,
// to the restoring role, said on the console, in both forms: every other
// object keeps its owner.
TEST_F(BackupJobs, TheOwnersComeBackWithBothForms) {
  const std::string role = "dono_bkp_" + std::to_string(::getpid());
  sql(source_->conn(), "CREATE ROLE " + role + "; CREATE TABLE de_outro (id int);"
                       "ALTER TABLE de_outro OWNER TO " + role);
  const std::string owners = tableOwners(source_->conn());
  const std::string ownersOfTheOthers = tableOwners(source_->conn(), "de_outro");
  ASSERT_NE(owners.find("zavusr:"), std::string::npos) << owners;
  ASSERT_EQ(runner_->run({"-backup"}).exitCode, 0);
  ASSERT_EQ(runner_->run({"-backup", "-formato2"}).exitCode, 0);
  std::string custom, volume;
  for (const auto& file : backupFilesIn(backups_))
    (file.ends_with(".ZAVz") ? custom : volume) = backups_ + "/" + file;
  ASSERT_FALSE(custom.empty());
  ASSERT_FALSE(volume.empty());

  {
    PgDatabase intoTables("bkp_owners_custom");
    ASSERT_TRUE(intoTables.ok());
    ConsoleJobRunner restorer("bkp-owners-custom", intoTables.conn());
    const ProgramResult r = restorer.run({"-restaurar-backup", custom});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tableOwners(intoTables.conn()), owners);
    EXPECT_TRUE(vantor::test::runSql(intoTables.conn(),
                                     "SET ROLE zavusr; SELECT count(*) FROM tbltasks; RESET ROLE")
                    .ok);
    EmptyDatabase empty("bkp_owners_plain");
    ASSERT_FALSE(empty.conn().empty());
    ConsoleJobRunner plain("bkp-owners-plain", empty.conn());
    const ProgramResult p = plain.run({"-restaurar-backup", volume});
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_EQ(tableOwners(empty.conn()), owners);
    for (const std::string& conn : {source_->conn(), intoTables.conn(), empty.conn()})
      sql(conn, "DROP TABLE de_outro");
  }
  sql(source_->conn(), "DROP ROLE " + role);

  struct Case {
    const char* what;
    const std::string* file;
    bool emptyTarget;
  };
  const Case cases[] = {{"custom", &custom, false}, {"plain", &volume, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PgDatabase> tables;
    std::unique_ptr<EmptyDatabase> empty;
    std::string conn;
    if (c.emptyTarget) {
      empty = std::make_unique<EmptyDatabase>(std::string("bkp_noowner_") + c.what);
      conn = empty->conn();
    } else {
      tables = std::make_unique<PgDatabase>(std::string("bkp_noowner_") + c.what);
      conn = tables->conn();
    }
    ASSERT_FALSE(conn.empty());
    ConsoleJobRunner restorer(std::string("bkp-noowner-") + c.what, conn);
    const ProgramResult r = restorer.run({"-restaurar-backup", *c.file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\r\nAVISO: OS DONOS " + role + " NAO EXISTEM NESTE BANCO"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(vantor::test::sqlValue(conn, "SELECT tableowner FROM pg_tables WHERE "
                                           "tablename='de_outro'"),
              "postgres");
    EXPECT_EQ(tableOwners(conn, "de_outro"), ownersOfTheOthers) << r.out;
  }
}

// A restore runs SQL and nothing else. A plain file holding a command of
// the client's language (a shell command, a file read or written, another
// connection), also after a change of how strings are read, or packed in
// gzip, is refused at that line: the job ends with 1 and the line and the
// command named, the command leaves no trace and nothing of the file stays
// in the database.
TEST_F(BackupJobs, APlainFileRunsNothingButSql) {
  const std::string dir = vantor::test::freshDir("bkp-hostile");
  const std::string marker = dir + "/PWNED";
  struct Case {
    const char* what;
    std::string text;
    const char* refused;  // the line and the command the job names
    bool gzip;
  };
  const Case cases[] = {
      {"shell first", "\\! touch " + marker + "\nSELECT 1;\n", "linha 1: \"\\!\"", false},
      {"shell after a statement",
       "CREATE TABLE hostil (id int);\nSELECT 1; \\! touch " + marker + "\n",
       "linha 2: \"\\!\"", false},
      {"copy from a program",
       "CREATE TABLE hostil (id int);\n\\copy hostil from program 'touch " + marker + "'\n",
       "linha 2: \"\\copy\"", false},
      {"other connection", "CREATE TABLE hostil (id int);\n\\connect postgres\n",
       "linha 2: \"\\connect\"", false},
      // With backslashes as escapes, '\'' is one quote: the command is out
      // of the string, as a client would read it.
      {"strings read with escapes",
       "CREATE TABLE hostil (id int);\nSET standard_conforming_strings = off;\n"
       "SELECT '\\'' \\! touch " + marker + " '';\n",
       "linha 3: \"\\!\"", false},
      {"in gzip", "CREATE TABLE hostil (id int);\n\\! touch " + marker + "\n",
       "linha 2: \"\\!\"", true},
  };
  EmptyDatabase empty("bkp_hostile");
  ASSERT_FALSE(empty.conn().empty());
  ConsoleJobRunner restorer("bkp-hostile", empty.conn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir + "/dump.sql";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    if (c.gzip) {
      ASSERT_EQ(ZLIB_Compress(file.c_str(), (file + ".gz").c_str()), ZLIB_OK);
      file += ".gz";
    }
    const ProgramResult r = restorer.run({"-restaurar-backup", file});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("\r\nERRO: ") + c.refused + " e um comando de programa "
                         "cliente, nao SQL"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("RESTAURAR BACKUP ERRO"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(vantor::test::sqlValue(empty.conn(), "SELECT to_regclass('hostil') IS NULL"), "t");
  }
}

// A gzip file grows only as far as restore_inflate_max_bytes when unpacked:
// one that would grow further is refused with the reason, and nothing of it
// runs.
TEST_F(BackupJobs, AGzipFileIsUnpackedOnlyUpToItsBound) {
  const std::string dir = vantor::test::freshDir("bkp-inflate");
  std::string text = "CREATE TABLE grande (id int);\n";
  while (text.size() < 4000) text += "SELECT 1;\n";
  std::ofstream(dir + "/dump.sql", std::ios::binary) << text;
  ASSERT_EQ(ZLIB_Compress((dir + "/dump.sql").c_str(), (dir + "/dump.gz").c_str()), ZLIB_OK);
  EmptyDatabase empty("bkp_inflate");
  ASSERT_FALSE(empty.conn().empty());
  ConsoleJobRunner restorer("bkp-inflate", empty.conn());
  {
    ScopedEnv bound("VANTOR_RESTORE_INFLATE_MAX_BYTES", "1000");
    const ProgramResult r = restorer.run({"-restaurar-backup", dir + "/dump.gz"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\r\nERRO: o arquivo descompactado passaria de 1000 bytes "
                         "(restore_inflate_max_bytes)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(vantor::test::sqlValue(empty.conn(), "SELECT to_regclass('grande') IS NULL"), "t");
  }
  // Within the bound it restores.
  const ProgramResult r = restorer.run({"-restaurar-backup", dir + "/dump.gz"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(vantor::test::sqlValue(empty.conn(), "SELECT to_regclass('grande') IS NULL"), "f");
}

// A backup asked for while another one runs makes none, and says so: exit
// code 1 and one line, not the silent 0 another program would take for a
// backup made.
TEST_F(BackupJobs, ASecondBackupWhileOneRunsEndsWithOne) {
  std::filesystem::create_directories(backups_ + "/tmp");
  const int lock =
      ::open((backups_ + "/tmp/ZAVT-Vantor-Server-BackupCriar.lock").c_str(), O_RDWR | O_CREAT,
             0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const ProgramResult r = runner_->run({"-backup"});
  ::close(lock);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\r\nERRO: OUTRO BACKUP ESTA SENDO FEITO, ESTE NAO FOI FEITO"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(backupFilesIn(backups_).empty());
}

// In this process, with the dump program replaced: the password reaches it
// through its environment only, and its arguments name the configured
// database and leave out what the options ask.
TEST(BackupDumpCommand, PasswordOnlyInTheEnvironmentAndTheTablesLeftOut) {
  PgDatabase db("bkp_args");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(vantor::test::runSql(db.conn(), "CREATE TABLE \"View_Odd*\" (id integer)").ok);
  const std::string password = "Segredo-do-Banco-42";
  const std::string folder = vantor::test::freshDir("bkp-args");
  const ScopedSetting conninfo("db_conninfo", db.conn() + " password=" + password);
  const ScopedSetting backupDir("backup_dir", folder);

  std::vector<vantor::platform::Command> seen;
  int result = -1;
  u_string name;
  {
    vantor::platform::ScopedCommandRunner runner([&](const vantor::platform::Command& c) {
      seen.push_back(c);
      const auto file = std::find(c.argv.begin(), c.argv.end(), "--file");
      if (file != c.argv.end() && file + 1 != c.argv.end()) std::ofstream(*(file + 1)) << "dump";
      vantor::platform::CommandResult r;
      r.started = true;
      r.exited = true;
      r.exitCode = 0;
      return r;
    });
    ZAVT::zavt_vantor config(1, true);
    const char* argv[] = {"vantor-server", "-backup", "-remove-tblfotos", "-remove-tblvisitas",
                          nullptr};
    result = VANTOR_BackupCriar(&config, 4, const_cast<char**>(argv), name);
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(seen.size(), 1u);
  const auto& argv = seen[0].argv;
  EXPECT_TRUE(argv[0].ends_with("/pg_dump")) << argv[0];
  for (const auto& arg : argv) EXPECT_EQ(arg.find(password), std::string::npos) << arg;
  EXPECT_NE(std::find(seen[0].env.begin(), seen[0].env.end(), "PGPASSWORD=" + password),
            seen[0].env.end());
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
  EXPECT_TRUE(follows("-T", "public.\"tblvis_empresas\""));
  EXPECT_FALSE(follows("-T", "public.\"zavt_logs\""));
  EXPECT_EQ(argv.back(), vantor::test::sqlValue(db.conn(), "SELECT current_database()"));
  // The name handed back carries the suffixes of the tables left out; the
  // file keeps the generated path.
  EXPECT_TRUE(std::string(name).ends_with("-sem_fotos-sem_visitas")) << name;
  const auto files = backupFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(folder + "/" + files[0],
            name.substr(0, name.size() - std::string("-sem_fotos-sem_visitas").size()) + ".ZAVz");
}

// On a cluster of the test's own whose role logs in only with its password:
// pg_dump reads that password from the password file the server's own
// connections use, named by PGPASSFILE or by the connection's passfile,
// and not the built-in default password, which would hide it.
TEST(BackupPasswordFile, TheDumpAuthenticatesThroughThePasswordFile) {
  vantor::test::PrivateCluster pg(vantor::test::freshDir("bkp-passfile-pg"));
  ASSERT_TRUE(pg.started());
  const auto cluster = vantor::test::readClusterEnv(pg.stateDir());
  ASSERT_TRUE(cluster);
  const std::string conn = vantor::test::createDatabase("bkp_passfile", pg.stateDir());
  ASSERT_FALSE(conn.empty());
  const std::string role = "dono_senha";
  const std::string password = "Senha-Do-Arquivo-9";
  ASSERT_TRUE(vantor::test::runSql(conn, "CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" +
                                             password + "'")
                  .ok);
  std::string data;
  {
    std::ifstream env(pg.stateDir() + "/cluster.env");
    const std::string key = "export VANTOR_PG_DATA=";
    for (std::string line; std::getline(env, line);)
      if (line.rfind(key, 0) == 0) data = line.substr(key.size());
  }
  ASSERT_FALSE(data.empty());
  const std::string hba = vantor::test::fileBytes(data + "/pg_hba.conf");
  std::ofstream(data + "/pg_hba.conf", std::ios::trunc)
      << "hostssl all " << role << " 127.0.0.1/32 scram-sha-256\n"
      << "host all " << role << " 127.0.0.1/32 scram-sha-256\n"
      << hba;
  ASSERT_TRUE(vantor::test::runSql(conn, "SELECT pg_reload_conf()").ok);
  std::string roleConn = conn;
  const size_t user = roleConn.find("user=" + cluster->user);
  ASSERT_NE(user, std::string::npos);
  roleConn.replace(user, 5 + cluster->user.size(), "user=" + role);
  // The reload has come when the role cannot log in without its password.
  ASSERT_TRUE(vantor::test::waitFor(
      [&] { return !vantor::test::runSql(roleConn, "SELECT 1").ok; }));

  const std::string dir = vantor::test::freshDir("bkp-passfile");
  const std::string file = dir + "/pgpass";
  std::ofstream(file) << "# senhas\n127.0.0.1:" << cluster->port << ":*:outro:nada\n"
                      << "127.0.0.1:" << cluster->port << ":*:" << role << ":" << password
                      << "\n";
  ::chmod(file.c_str(), 0600);
  struct Case {
    const char* what;
    std::string conn;
    bool fromEnvironment;
  };
  const Case cases[] = {
      {"PGPASSFILE", roleConn, true},
      {"passfile in the connection text", roleConn + " passfile=" + file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScopedEnv> env;
    if (c.fromEnvironment) env = std::make_unique<ScopedEnv>("PGPASSFILE", file);
    ConsoleJobRunner runner(std::string("bkp-passfile-") + (c.fromEnvironment ? "env" : "conn"),
                            c.conn);
    const ProgramResult r = runner.run({"-backup"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string backups =
        std::filesystem::path(runner.photoDir()).parent_path().string() + "/data/backup";
    const auto files = backupFilesIn(backups);
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_TRUE(files[0].ends_with(".ZAVz")) << files[0];
  }
}

}  // namespace

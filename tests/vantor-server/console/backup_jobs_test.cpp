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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_job_runner.h"
#include "platform/program_runner.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/pg_test.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "vantor-server/console/backup.h"
#include "vantor-server/console/plain_dump_restore.h"
#include "zavt/options.h"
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

// Whether the probe sequence of a test database was never advanced: a
// refused file sent nothing, not even the statements before the line that
// refuses it (a sequence's advance outlives a rolled-back transaction).
bool probeUntouched(const std::string& conn) {
  return vantor::test::sqlValue(conn, "SELECT is_called FROM probe") == "f";
}

// The program `name` of this process's PATH; the name itself when none.
std::string programInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t from = 0; from <= folders.size();) {
    const size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string candidate = folders.substr(from, colon - from) + "/" + name;
    if (colon > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return name;
}

std::string writeRestoreFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A restore is whole or nothing, and says which, through the job: a file
// that would break the one transaction, run a program or touch a file of
// the database's host, is cut by a NUL byte or inside a comment, holds
// nothing to restore or a statement over the bound, or would unpack past
// its bound, ends the job
// with 1 and one short line, and nothing of it reaches the database (nor a
// second database of the cluster); a gzip file of two members restores
// both. The restore also removes the work folder an ended restore left.
TEST(RestoreJob, AFileIsRestoredWholeOrNotAtAllAndTheJobSaysWhich) {
  const std::string dir = vantor::test::freshDir("restore-refusals");
  EmptyDatabase target("rst_target");
  EmptyDatabase victim("rst_victim");
  ASSERT_FALSE(target.conn().empty());
  ASSERT_FALSE(victim.conn().empty());
  const std::string victimName = vantor::test::sqlValue(victim.conn(), "SELECT current_database()");
  ASSERT_TRUE(vantor::test::runSql(target.conn(), "CREATE SEQUENCE probe").ok);
  ConsoleJobRunner restorer("restore-refusals", target.conn());

  // Work folders of restores: one whose process is gone (no process id
  // reaches pid_max) and one whose process runs (this one).
  const std::string work =
      std::filesystem::path(restorer.photoDir()).parent_path().string() + "/data/backup/tmp";
  std::string pidMax;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_FALSE(pidMax.empty());
  const std::string ended = work + "/restore-" + pidMax;
  const std::string running = work + "/restore-" + std::to_string(::getpid());
  for (const std::string& folder : {ended, running}) {
    std::filesystem::create_directories(folder);
    writeRestoreFile(folder + "/dump", "CREATE TABLE deixado (id int);\n");
  }

  const std::string marker = dir + "/PWNED";
  std::string zeros(8192, '\0');
  std::string unterminated = "SELECT nextval('probe');\nSELECT '";
  while (unterminated.size() < 20000) unterminated += "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
  enum class Pack { none, gzip, sevenZip };
  struct Case {
    const char* what;
    std::string text;
    Pack pack;
    const char* said;  // the console's line, after "\r\nERRO: "
    const char* boundEnv = nullptr;
    const char* boundValue = nullptr;
  };
  const Case cases[] = {
      {"a COMMIT mid-file",
       "SELECT nextval('probe');\nCREATE TABLE h_before (a int);\nCOMMIT;\nDROP DATABASE IF "
       "EXISTS " + victimName + ";\nCREATE TABLE h_after (a int);\n",
       Pack::none, "linha 3: \"COMMIT\" encerraria a transacao unica da restauracao"},
      {"a NUL byte in a statement",
       std::string("SELECT nextval('probe');\nCREATE TABLE h_nul (id int);\nDELETE FROM h_nul") +
           '\0' + " WHERE id = 2;\n",
       Pack::none, "linha 3: byte nulo (0x00) fora dos dados de um COPY"},
      {"an empty file", "", Pack::none, "nada para restaurar"},
      {"zeros", zeros, Pack::none, "linha 1: byte nulo (0x00)"},
      {"comments only", "-- um comentario\n/* outro */\n", Pack::none, "nada para restaurar"},
      // What the open comment swallowed would go unsent.
      {"a file cut inside a comment",
       "SELECT nextval('probe');\nCREATE TABLE h_before (a int);\n/* tabela seguinte\n"
       "CREATE TABLE h_swallowed (a int);\n",
       Pack::none, "linha 3: o arquivo termina dentro do comentario /*"},
      {"COPY from a program",
       "SELECT nextval('probe');\nCREATE TABLE h_copy (a text);\nCOPY h_copy FROM PROGRAM 'touch " +
           marker + "';\n",
       Pack::none, "linha 3: um COPY que le ou grava um arquivo ou executa um programa"},
      {"COPY to a file of the database's host",
       "SELECT nextval('probe');\nCOPY (SELECT 'x') TO '" + marker + "';\n", Pack::none,
       "linha 2: um COPY que le ou grava um arquivo ou executa um programa"},
      {"an unterminated string, in gzip", unterminated, Pack::gzip,
       "linha 104: um comando passa de 4096 bytes (restore_statement_max_bytes)",
       "VANTOR_RESTORE_STATEMENT_MAX_BYTES", "4096"},
      // The database's reason, as long as the file makes it, is cut.
      {"a long error from the database",
       "DO $$BEGIN RAISE EXCEPTION '%', repeat('x', 5000); END$$;\n", Pack::none, "linha 1: "},
      {"7-Zip past its bound", std::string(1024 * 1024, '\0'), Pack::sevenZip,
       "o arquivo descompactado passaria de 65536 bytes (restore_inflate_max_bytes)",
       "VANTOR_RESTORE_INFLATE_MAX_BYTES", "65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir + "/dump.7z");
    std::string file = writeRestoreFile(dir + "/dump.sql", c.text);
    if (c.pack == Pack::gzip) {
      ASSERT_EQ(ZLIB_Compress(file.c_str(), (file + ".gz").c_str()), ZLIB_OK);
      file += ".gz";
    } else if (c.pack == Pack::sevenZip) {
      const ProgramResult packed =
          vantor::test::runProgram({programInPath("7z"), "a", "-t7z", dir + "/dump.7z", file}, {}, 60000);
      ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
      file = dir + "/dump.7z";
    }
    std::unique_ptr<ScopedEnv> bound;
    if (c.boundEnv != nullptr) bound = std::make_unique<ScopedEnv>(c.boundEnv, c.boundValue);
    const ProgramResult r = restorer.run({"-restaurar-backup", file});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const size_t said = r.out.find(std::string("\r\nERRO: ") + c.said);
    EXPECT_NE(said, std::string::npos) << r.out;
    // One line, and a short one: nothing of the file is repeated.
    if (said != std::string::npos) {
      const size_t lineEnd = r.out.find("\r\n", said + 2);
      EXPECT_LT((lineEnd == std::string::npos ? r.out.size() : lineEnd) - said, 400u) << r.out;
    }
    EXPECT_EQ(r.out.find(std::string(400, 'x')), std::string::npos);
    EXPECT_NE(r.out.find("RESTAURAR BACKUP ERRO"), std::string::npos) << r.out;
    EXPECT_TRUE(probeUntouched(target.conn()));
    EXPECT_EQ(vantor::test::sqlValue(target.conn(), "SELECT count(*) FROM pg_tables WHERE "
                                                    "schemaname='public'"),
              "0");
    EXPECT_EQ(vantor::test::sqlValue(target.conn(), "SELECT count(*) FROM pg_database WHERE "
                                                    "datname='" + victimName + "'"),
              "1");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // The first restore removed the folder whose process is gone, and only
  // that one.
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running + "/dump"));
  std::filesystem::remove_all(running);

  // Both members of a gzip file are restored.
  const std::string first = writeRestoreFile(dir + "/one.sql", "CREATE TABLE h_part1 (a int);\n");
  const std::string second = writeRestoreFile(dir + "/two.sql", "CREATE TABLE h_part2 (a int);\n");
  ASSERT_EQ(ZLIB_Compress(first.c_str(), (first + ".gz").c_str()), ZLIB_OK);
  ASSERT_EQ(ZLIB_Compress(second.c_str(), (second + ".gz").c_str()), ZLIB_OK);
  const std::string members =
      writeRestoreFile(dir + "/members.gz", vantor::test::fileBytes(first + ".gz") +
                                                vantor::test::fileBytes(second + ".gz"));
  const ProgramResult r = restorer.run({"-restaurar-backup", members});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(vantor::test::sqlValue(target.conn(), "SELECT string_agg(tablename, ',' ORDER BY "
                                                  "tablename) FROM pg_tables WHERE "
                                                  "schemaname='public'"),
            "h_part1,h_part2");
}

// The plain reader in this process, case by case (the job around it is
// above): each form of a transaction statement and of a COPY of the host
// refuses the file before anything is sent; a savepoint, COPY data longer
// than the statement bound and a change of how strings are read restore;
// statements that would hide another from the checks stop the restore at
// the database, in its one transaction.
TEST(PlainDumpRestore, EachRefusalSendsNothingAndWhatADumpWritesRestores) {
  EmptyDatabase db("rst_plain");
  ASSERT_FALSE(db.conn().empty());
  ASSERT_TRUE(vantor::test::runSql(db.conn(), "CREATE SEQUENCE probe").ok);
  const std::string dir = vantor::test::freshDir("plain-restore");
  const std::string file = dir + "/dump.sql";
  constexpr size_t kBound = 4096;
  const std::string probe = "SELECT nextval('probe');\n";

  struct Refused {
    std::string text;
    const char* reason;
  };
  const Refused refused[] = {
      {probe + "BEGIN;\n", "linha 2: \"BEGIN\" encerraria"},
      {probe + "start transaction isolation level serializable;\n",
       "linha 2: \"START TRANSACTION\" encerraria"},
      {probe + "  Commit /* fim */\n ;\n", "linha 3: \"COMMIT\" encerraria"},
      {probe + "COMMIT AND CHAIN;\n", "linha 2: \"COMMIT\" encerraria"},
      {probe + "END;\n", "linha 2: \"END\" encerraria"},
      {probe + "ROLLBACK;\n", "linha 2: \"ROLLBACK\" encerraria"},
      {probe + "ROLLBACK WORK;\n", "linha 2: \"ROLLBACK\" encerraria"},
      {probe + "ABORT;\n", "linha 2: \"ABORT\" encerraria"},
      {probe + "PREPARE TRANSACTION 'x';\n", "linha 2: \"PREPARE TRANSACTION\" encerraria"},
      {probe + "COMMIT PREPARED 'x';\n", "linha 2: \"COMMIT PREPARED\" encerraria"},
      {probe + "ROLLBACK PREPARED 'x';\n", "linha 2: \"ROLLBACK PREPARED\" encerraria"},
      {probe + "SELECT 1; commit;\n", "linha 2: \"COMMIT\" encerraria"},
      {probe + "COPY probe_t FROM PROGRAM 'id';\n", "linha 2: um COPY que le ou grava"},
      {probe + "COPY (SELECT 1) TO PROGRAM 'id';\n", "linha 2: um COPY que le ou grava"},
      {probe + "COPY probe_t FROM '/etc/hostname';\n", "linha 2: um COPY que le ou grava"},
      {probe + "COPY probe_t (a) FROM E'/etc/hostname';\n", "linha 2: um COPY que le ou grava"},
      {probe + "COPY (SELECT ') from stdin') TO '/tmp/x';\n", "linha 2: um COPY que le ou grava"},
      // With backslashes read as escapes the COPY is outside the strings,
      // as the database reads it (read the other way, it is inside one).
      {probe + "SET standard_conforming_strings = off;\nSELECT 'x\\''; COPY (SELECT 1) TO "
               "PROGRAM 'id'; --';\n",
       "linha 3: um COPY que le ou grava"},
      // A form feed is a blank to the database, and a carriage return ends
      // a "--" comment: neither hides what follows from the checks.
      {probe + "\fCOMMIT AND CHAIN;\nSELEC;\n", "linha 2: \"COMMIT\" encerraria"},
      {probe + "-- x\rCOMMIT AND CHAIN\n;\n", "linha 3: \"COMMIT\" encerraria"},
      {probe + "CREATE TABLE h_a (i int);\n\fROLLBACK AND CHAIN;\nCREATE TABLE h_b (i int);\n",
       "linha 3: \"ROLLBACK\" encerraria"},
      {probe + "\fCOPY probe_t FROM PROGRAM 'id';\n", "linha 2: um COPY que le ou grava"},
      {probe + "-- x\rCOPY (SELECT 1) TO '/tmp/x'\n;\n", "linha 3: um COPY que le ou grava"},
      {probe + "SELECT '" + std::string(kBound, 'x') + "';\n", "linha 2: um comando passa de"},
      {probe + "-- " + std::string(kBound, 'x') + "\nSELECT 1;\n", "linha 2: um comando passa de"},
      // A comment left open is refused before anything is sent, nested or
      // after the code of a statement, and named at the line it opens.
      {probe + "/* fora /* dentro */\nCREATE TABLE h_c (a int);\n",
       "linha 2: o arquivo termina dentro do comentario /*"},
      {probe + "CREATE TABLE h_c (a int)\n\n/*", "linha 4: o arquivo termina dentro do comentario /*"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.text.substr(0, 120));
    writeRestoreFile(file, c.text);
    const PlainRestoreOutcome outcome = BKP_RestorePlainDump(db.conn(), file, kBound);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0u) << outcome.reason;
    EXPECT_TRUE(probeUntouched(db.conn()));
  }

  // Each statement runs alone: a CREATE FUNCTION read as one statement
  // (a function named "begin" opens what looks like a body) cannot carry a
  // COMMIT past the checks.
  writeRestoreFile(file, "CREATE FUNCTION begin() RETURNS int LANGUAGE sql RETURN 1; COMMIT; "
                         "CREATE TABLE h_hidden (a int); END;\n");
  PlainRestoreOutcome outcome = BKP_RestorePlainDump(db.conn(), file, kBound);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.reason.rfind("linha 1: ", 0), 0u) << outcome.reason;
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT to_regclass('h_hidden') IS NULL AND "
                                              "to_regproc('begin') IS NULL"),
            "t");
  // A change of how strings are read that the reader cannot follow stops
  // the restore after that statement.
  writeRestoreFile(file, "SELECT set_config('standard_conforming_strings', 'off', false);\n"
                         "CREATE TABLE h_config (a int);\n");
  outcome = BKP_RestorePlainDump(db.conn(), file, kBound);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.reason.rfind("linha 1: o comando mudou a leitura das strings", 0), 0u)
      << outcome.reason;
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM pg_tables WHERE "
                                              "schemaname='public'"),
            "0");

  // What a dump writes restores: a savepoint and its rollback, strings read
  // with escapes (the setting as pg_dump writes it, and quoted), a form feed
  // and a comment a carriage return ends read as the database reads them,
  // and a COPY row longer than the statement bound (and than one piece of
  // COPY data).
  const std::string row(3 * 1024 * 1024 + 7, 'y');
  writeRestoreFile(file, "CREATE TABLE h_ok (a text);\nSAVEPOINT s;\nINSERT INTO h_ok VALUES "
                         "('x');\nROLLBACK TO SAVEPOINT s;\nRELEASE s;\n"
                         "SET escape_string_warning = off;\n"
                         "SET standard_conforming_strings = off;\nINSERT INTO h_ok VALUES "
                         "('a\\'b');\nSET standard_conforming_strings = 'on';\n"
                         "INSERT INTO h_ok VALUES ('c\\');\n"
                         "\fINSERT INTO h_ok VALUES ('d'); -- x\rINSERT INTO h_ok VALUES ('e');\n"
                         "COPY h_ok (a) FROM stdin;\n" +
                             row + "\n\\.\n");
  outcome = BKP_RestorePlainDump(db.conn(), file, kBound);
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT string_agg(CASE WHEN length(a) > 10 THEN "
                                              "length(a)::text ELSE a END, '|' ORDER BY a) FROM "
                                              "h_ok"),
            "a'b|c\\|d|e|" + std::to_string(row.size()));

  // A "/*" in a string, in a dollar quote or in a "--" comment opens no
  // comment: a file that ends after one is whole.
  writeRestoreFile(file, "CREATE TABLE h_open (a text);\nINSERT INTO h_open VALUES ('/*');\n"
                         "INSERT INTO h_open SELECT $$/*$$; -- /*");
  outcome = BKP_RestorePlainDump(db.conn(), file, kBound);
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(vantor::test::sqlValue(db.conn(), "SELECT count(*) FROM h_open WHERE a='/*'"), "2");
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

// The backup files under `folder` (its work folder apart), as paths
// relative to it.
std::vector<std::string> backupsUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = std::filesystem::relative(it->path(), folder).string();
    if (it->is_regular_file() && !relative.starts_with("tmp/")) files.push_back(relative);
  }
  return files;
}

// In this process, with the dump program and the archiver replaced: the
// copy each option asks for, with the arguments the dump program is handed
// and the file it ends in; and each way no backup is made, said on the
// console or in the log, which runs nothing it need not run and leaves
// neither a backup nor its dump behind.
TEST(BackupDumpCommand, EachCopyTheOptionsAskForAndEachWayNoneIsMade) {
  PgDatabase db("bkp_copies");
  ASSERT_TRUE(db.ok());
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    const char* what;
    std::vector<const char*> options;  // after "-backup"
    int result = 0;
    int commands = 1;  // the programs run: pg_dump, then the archiver
    // Arguments of pg_dump that follow each other ("{folder}" is the
    // backups' folder), and arguments it has.
    std::vector<Pair> pairs = {};
    std::vector<std::string> flags = {};
    const char* file = "";  // the end of the one backup file made ("" for none)
    const char* said = "";  // on the console or in the log
    bool dumpKept = false;
    int archiverExit = 0;
    std::function<void(const std::string& folder)> before = nullptr;
    std::string conninfo = "";  // in place of the database's
  };
  const auto leftOut = [](const char* table) {
    return Pair("-T", std::string("public.\"") + table + "\"");
  };
  const std::vector<Case> cases = {
      {.what = "the essential data for the cloud",
       .options = {"-cloud", "-only-essential", "x.sql"},
       .commands = 2,
       .pairs = {{"--format", "plain"},
                 {"--file", "{folder}/tmp/x.sql"},
                 leftOut("zavt_logs"),
                 leftOut("zavt_logs_tipos"),
                 leftOut("tblfotos"),
                 leftOut("tblvisitas"),
                 leftOut("tblvis_empresas"),
                 leftOut("tblvantors"),
                 leftOut("tblvantors_users")},
       .file = "upload/x.sql.ZAVz2.001"},
      {.what = "one table's data for the cloud",
       .options = {"-cloud", "-one-table", "x.sql", "tblfotos"},
       .commands = 2,
       .pairs = {{"--format", "plain"},
                 {"--file", "{folder}/tmp/x.sql"},
                 {"--table", "public.\"tblfotos\""}},
       .flags = {"--data-only"},
       .file = "upload/x.sql.ZAVz2.001"},
      {.what = "one table under the generated name",
       .options = {"-one-table", "tblfotos"},
       .pairs = {{"--format", "custom"}, {"--table", "public.\"tblfotos\""}},
       .file = ".ZAVz"},
      {.what = "the dump kept with -debug",
       .options = {},
       .pairs = {{"--format", "custom"}},
       .flags = {"--verbose"},
       .file = ".ZAVz",
       .dumpKept = true},
      {.what = "-only-essential without its file",
       .options = {"-cloud", "-only-essential"},
       .result = 1,
       .commands = 0,
       .said = "ERRO: -only-essential sem o nome do arquivo"},
      {.what = "-one-table for the cloud without its table",
       .options = {"-cloud", "-one-table", "x.sql"},
       .result = 1,
       .commands = 0,
       .said = "ERRO: -one-table sem o arquivo e a tabela"},
      {.what = "-one-table without its table",
       .options = {"-one-table"},
       .result = 1,
       .commands = 0,
       .said = "ERRO: -one-table sem o nome da tabela"},
      {.what = "an archiver that fails",
       .options = {"-formato2"},
       .result = 1,
       .commands = 2,
       .pairs = {{"--format", "plain"}},
       .said = "terminou com 2: nenhum volume de backup",
       .archiverExit = 2},
      {.what = "a backups' folder that cannot be made",
       .options = {},
       .result = 1,
       .commands = 0,
       .said = "não pôde ser criada",
       .before = [](const std::string& folder) { std::ofstream(folder) << "a file"; }},
      {.what = "a lock that cannot be taken",
       .options = {},
       .result = 1,
       .commands = 0,
       .said = "a trava do backup não pôde ser obtida",
       .before =
           [](const std::string& folder) {
             std::filesystem::create_directories(folder +
                                                 "/tmp/ZAVT-Vantor-Server-BackupCriar.lock");
           }},
      {.what = "a connection text that cannot be read",
       .options = {},
       .result = 1,
       .commands = 0,
       .said = "(db_conninfo) não pôde ser lido",
       .conninfo = "no connection text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = vantor::test::freshDir("bkp-copies") + "/backup";
    if (c.before) c.before(folder);
    const ScopedSetting backupDir("backup_dir", folder);
    const ScopedSetting conninfo("db_conninfo", c.conninfo.empty() ? db.conn() : c.conninfo);
    vantor::test::ScopedValue<int32_t> debug(options.debug, c.dumpKept ? 1 : 0);
    std::vector<vantor::platform::Command> seen;
    u_string name;
    int result = -1;
    vantor::test::LogCapture log;
    ::testing::internal::CaptureStdout();
    {
      vantor::platform::ScopedCommandRunner runner([&](const vantor::platform::Command& command) {
        seen.push_back(command);
        const auto& argv = command.argv;
        vantor::platform::CommandResult r;
        r.started = true;
        r.exited = true;
        r.exitCode = 0;
        const auto file = std::find(argv.begin(), argv.end(), "--file");
        if (file != argv.end() && file + 1 != argv.end()) std::ofstream(*(file + 1)) << "dump";
        // The archiver: "a", its options, the volumes' prefix, the dump.
        if (argv.size() > 2 && argv[1] == "a") {
          if (c.archiverExit == 0) std::ofstream(argv[argv.size() - 2] + ".001") << "volume";
          r.exitCode = c.archiverExit;
        }
        return r;
      });
      ZAVT::zavt_vantor config(1, true);
      std::vector<char*> argv = {const_cast<char*>("vantor-server"), const_cast<char*>("-backup")};
      for (const char* option : c.options) argv.push_back(const_cast<char*>(option));
      argv.push_back(nullptr);
      result = VANTOR_BackupCriar(&config, static_cast<int>(argv.size()) - 1, argv.data(), name);
    }
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    if (*c.said != '\0') {
      EXPECT_TRUE(console.find(c.said) != std::string::npos || log.contains(c.said))
          << console << log.text();
    }
    ASSERT_EQ(static_cast<int>(seen.size()), c.commands);
    if (c.commands > 0) {
      const auto& args = seen[0].argv;
      EXPECT_TRUE(args[0].ends_with("/pg_dump")) << args[0];
      for (auto [option, value] : c.pairs) {
        if (value.starts_with("{folder}")) value = folder + value.substr(8);
        bool follows = false;
        for (size_t i = 0; i + 1 < args.size(); ++i)
          follows = follows || (args[i] == option && args[i + 1] == value);
        EXPECT_TRUE(follows) << option << " " << value;
      }
      for (const auto& flag : c.flags)
        EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
    }
    const auto files = backupsUnder(folder);
    if (*c.file == '\0') {
      EXPECT_TRUE(files.empty()) << ::testing::PrintToString(files);
    } else {
      ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
      EXPECT_TRUE(files[0].ends_with(c.file)) << files[0];
    }
    bool dumpLeft = false;
    for (const auto& left : backupFilesIn(folder + "/tmp"))
      dumpLeft = dumpLeft || !left.ends_with(".lock");
    EXPECT_EQ(dumpLeft, c.dumpKept);
  }
}

// A backup run by a database that gives no table list: a program run ends
// the process with kProgramRun.
constexpr int kProgramRun = 3;
void backupWithoutTableList() {
  vantor::platform::ScopedCommandRunner runner(
      [](const vantor::platform::Command&) -> vantor::platform::CommandResult {
        std::_Exit(kProgramRun);
      });
  ZAVT::zavt_vantor config(1, true);
  const char* argv[] = {"vantor-server", "-backup", nullptr};
  u_string name;
  VANTOR_BackupCriar(&config, 2, const_cast<char**>(argv), name);
}

// A table list the database does not give ends the process with 1, before
// anything is dumped.
TEST(BackupDumpCommandDeathTest, TablesThatCannotBeListedEndTheProcess) {
  const ScopedSetting conninfo("db_conninfo", "host=127.0.0.1 port=" +
                                                  std::to_string(vantor::test::unusedTcpPort()) +
                                                  " dbname=nowhere connect_timeout=5");
  const ScopedSetting backupDir("backup_dir", vantor::test::freshDir("bkp-no-list") + "/backup");
  EXPECT_EXIT(backupWithoutTableList(), ::testing::ExitedWithCode(1), "");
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

// The console maintenance jobs, each run through the test driver in a
// process of its own against a copy of the template database: what it
// prints, how it ends, and what it leaves in the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console_job_runner.h"
#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/index_definitions.h"
#include "vantor-server/tasks/task_commands.h"
#include "zavt/task_cmd_cipher.h"

namespace {

using vantor::test::ConsoleJobRunner;
using vantor::test::kJobReturned;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;

class ConsoleJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PgDatabase>(std::string("job_") + info->name());
    ASSERT_TRUE(db_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(info->name(), db_->conn());
  }

  void sql(const std::string& text) {
    const auto r = vantor::test::runSql(db_->conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }
  std::string value(const std::string& query) { return vantor::test::sqlValue(db_->conn(), query); }
  bool tableExists(const std::string& name) {
    return value("SELECT count(*) FROM information_schema.tables WHERE table_schema='public' AND "
                 "table_name='" + name + "'") == "1";
  }
  ProgramResult run(const std::vector<std::string>& args, const std::string* input = nullptr) {
    return runner_->run(args, input);
  }

  // The test's database and jobs move to a cluster of the test's own: for a
  // job that rewrites the cluster-wide catalogs (REINDEX DATABASE), behind
  // which every other test's new connection would queue on the shared one.
  void moveToOwnCluster() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ownCluster_ = std::make_unique<vantor::test::PrivateCluster>(
        vantor::test::freshDir(std::string("job-") + info->name() + "-pg"));
    ASSERT_TRUE(ownCluster_->started());
    db_ = std::make_unique<PgDatabase>(std::string("job_") + info->name(),
                                       vantor::test::PgContent::kTemplate, ownCluster_->stateDir());
    ASSERT_TRUE(db_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(info->name(), db_->conn());
  }

  // Declared first, so that it stops after the database in it is dropped.
  std::unique_ptr<vantor::test::PrivateCluster> ownCluster_;
  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<ConsoleJobRunner> runner_;
};

// Without its option a job that checks it returns, or ends with 0, as each
// one's description says; -check-table never does anything.
TEST_F(ConsoleJobTest, AnAbsentOptionReturnsOrEndsAsEachJobSays) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* returned;  // the driver's line, or null when the job ended the process
  };
  const Case cases[] = {
      {{"--without", "-stats-users"}, kJobReturned, "job returned 0"},
      {{"--without", "-resinc-all"}, kJobReturned, "job returned 0"},
      {{"--without", "-resinc"}, kJobReturned, "job returned 0"},
      {{"--without", "-delete-table-indexes"}, 0, nullptr},
      {{"--without", "-reindex"}, 0, nullptr},
      {{"-check-table"}, kJobReturned, "job returned -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.returned != nullptr) {
      EXPECT_NE(r.err.find(c.returned), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE nome='#USO SISTEMA#'"), "0");
}

TEST_F(ConsoleJobTest, UserStatisticsCountWhatTheDatabaseAndTheHubsHold) {
  // An empty database: every count 0, and the group list only its headings.
  auto r = run({"-stats-users"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\r\nMIDIAS VISITANTE:\t0\r\n\r\nMIDIAS COM MESMO ID: "
                       "**********************\r\n\r\nidctrl\t\tsinc\t\tcount\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("idctrl\t\tsinc\t\tcount\r\n")) << r.out;

  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) VALUES "
      "(1,1,'A','1',11), (2,1,'B','0',0), (3,2,'V','1',13), (4,1,'C','2',14), "
      "(5,1,'D',NULL,0), (6,2,'W','8',0)");
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, id_controladora) VALUES "
      "(101,1,1,'1',1000,0,21),"  // on the hub, shares hub id 21
      "(102,1,4,'8',2000,0,0),"   // a marker code: registered, not to synchronise
      "(103,3,5,'1',3000,0,23),"
      "(104,2,8,'0',4,0,0),"
      "(105,2,255,'0',5,0,0),"    // registration only
      "(106,5,7,'2',6,0,26),"     // leaving: not registered
      "(107,1,1,'1',4294967295,1,21),"
      "(108,3,12,'0',0,0,0)");    // not numbered
  r = run({"-stats-users"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string counts =
      "\r\n\r\nESTATISTICAS DE USUARIOS E MIDIAS NO BANCO DE DADOS"
      "\r\nUSUARIOS CADASTRADOS:\t\t3"
      "\r\nVISITANTES CADASTRADOS:\t\t2"
      "\r\nMIDIAS CADASTRADAS:\t\t5"
      "\r\nTX CADASTRADOS:     \t\t2"
      "\r\nRFID WIEGAND 26:    \t\t1"
      "\r\nRFID WIEGAND 34:    \t\t0"
      "\r\nBIO TIPO1:            \t\t1"
      "\r\nBIO TIPO2:            \t\t1"
      "\r\nSENHA:                \t\t1"
      "\r\nTICKET:               \t\t0"
      "\r\nAPENAS CADASTRO:      \t\t1"
      "\r\nFOTOS:                \t\t0"
      "\r\n\r\n----------- SINCRONIZAR"
      "\r\nUSUARIOS:\t\t4"
      "\r\nMIDIAS  :     \t\t4"
      "\r\n\r\n----------- CONTROLADORAS"
      "\r\nUSUARIOS:\t\t1"
      "\r\nVISITANTES:\t\t1"
      "\r\nT.U+V:     \t\t2"
      "\r\nMIDIAS:     \t\t2"
      "\r\nMIDIAS USUARIOS:\t1"
      "\r\nMIDIAS VISITANTE:\t1"
      "\r\n\r\nMIDIAS COM MESMO ID: **********************\r\n"
      "\r\nidctrl\t\tsinc\t\tcount\r\n";
  EXPECT_TRUE(r.out.starts_with(counts)) << r.out;
  // Hub id 0 is listed without its media; hub id 21 with them, the numbers
  // as eight hexadecimal digits.
  const std::string groups = r.out.substr(std::min(r.out.size(), counts.size()));
  EXPECT_TRUE(groups.starts_with("\r\n0\t\t0\t\t3\r\n21\t\t1\t\t2\r\n\tMIDIA DUPLICADA "
                                 "*********************************\r\n\tidctrl\tMID\tUID\ttipo"
                                 "\tns32_0\t\tns32_1"))
      << groups;
  EXPECT_NE(groups.find("\r\n\t21\t101\t1\t1\t000003E8\t00000000"), std::string::npos) << groups;
  EXPECT_NE(groups.find("\r\n\t21\t107\t1\t1\tFFFFFFFF\t00000001"), std::string::npos) << groups;
  EXPECT_EQ(groups.find("\t104\t"), std::string::npos) << groups;
}

TEST_F(ConsoleJobTest, LoginListShowsEveryLogin) {
  sql("INSERT INTO zavt_login (id, login, nome) VALUES (4, 'operador', 'Jo\xC3\xA3o')");
  const auto r = run({"-login-stats"});
  EXPECT_EQ(r.exitCode, kJobReturned) << r.err;
  EXPECT_EQ(r.out,
            "\r\n\r\nLOGINS NO BANCO DE DADOS\r\n\r\nLOGINS DO SISTEMA: **********************\r\n"
            "\r\nid\t\tlogin\t\tnome\r\n\r\n\t4\toperador\tJo\xC3\xA3o");
}

// Only a copy beside its original is a repair's leftover: a user's table
// that merely ends so, and the copies of a table a repair left halfway
// (its original gone), stay.
TEST_F(ConsoleJobTest, TempTableCleanUpDropsOnlyCopiesBesideTheirOriginal) {
  sql("CREATE TABLE report_old (id int); CREATE TABLE tblusuarios_cpy (id int);"
      "CREATE TABLE tblmidias_tmp (id int); CREATE TABLE tblfotosold (id int);"
      "CREATE TABLE tblhalf_old (id int); CREATE TABLE tblhalf_cpy (id int);"
      "CREATE TABLE tblvantors60dias (id int);"
      "INSERT INTO zavt_logs (descricao, datahora) VALUES "
      "('antigo', now() - interval '200 days'), ('novo', now())");
  const auto r = run({"-delete-temp-tables"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\r\nDELETING TEMP TABLES...\r\nApagando tabelas temporarias"))
      << r.out;
  EXPECT_NE(r.out.find("\r\nApagando: tblmidias_tmp"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\nApagando: tblusuarios_cpy"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Apagando: report_old"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\nTEMP TABLES DELETED")) << r.out;

  struct Kept {
    const char* table;
    bool exists;
  };
  const Kept tables[] = {{"tblusuarios_cpy", false}, {"tblmidias_tmp", false},
                         {"tblvantors60dias", false}, {"report_old", true},
                         {"tblfotosold", true},       {"tblhalf_old", true},
                         {"tblhalf_cpy", true},       {"tblusuarios", true}};
  for (const auto& t : tables) EXPECT_EQ(tableExists(t.table), t.exists) << t.table;
  // The old log rows went first.
  EXPECT_EQ(value("SELECT string_agg(descricao, ',') FROM zavt_logs"), "novo");
}

TEST_F(ConsoleJobTest, IncrementalBackupTablesAreDropped) {
  sql("CREATE TABLE tblusuarios_bkpinc (id int); CREATE TABLE \"Outra Tabela_bkpinc\" (id int);"
      "CREATE TABLE tblmidiasbkpinc (id int); CREATE TABLE tblcopia_old (id int)");
  const auto r = run({"-delete-incremental-tables"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\r\nApagando tabelas temporarias\r\nApagando: Outra Tabela_bkpinc\r\nApagando: "
            "tblusuarios_bkpinc");
  EXPECT_FALSE(tableExists("tblusuarios_bkpinc"));
  EXPECT_FALSE(tableExists("Outra Tabela_bkpinc"));
  EXPECT_TRUE(tableExists("tblmidiasbkpinc"));
  EXPECT_TRUE(tableExists("tblcopia_old"));
}

TEST_F(ConsoleJobTest, DeletionJobsEmptyTheirTablesAndReportSuccess) {
  sql("INSERT INTO zavt_logs (descricao, datahora) VALUES ('x', now());"
      "INSERT INTO tblvantors DEFAULT VALUES;"
      "INSERT INTO zavt_login (login) VALUES ('admin');"
      "INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'A');"
      "INSERT INTO tblmidias (id, user_id, tipo) VALUES (1, 1, 1);"
      "INSERT INTO tblvisitas DEFAULT VALUES");
  struct Case {
    const char* option;
    const char* out;
    const char* leftQuery;
    const char* left;
  };
  const Case cases[] = {
      {"-delete-system-logs", "\r\nDELETANDO LOGS DO SISTEMA\r\nLOGS DELETADOS",
       "SELECT (SELECT count(*) FROM zavt_logs) || '/' || (SELECT count(*) FROM tblvantors)",
       "0/1"},
      // Tables this installation lacks are skipped without a word.
      {"-delete-tables-vantors", "\r\nDELETING VANTORS TABLES...\r\nTEMP TABLES DELETED",
       "SELECT (SELECT count(*) FROM tblvantors) || '/' || (SELECT count(*) FROM tblusuarios)",
       "0/1"},
      {"-delete-all-data-delete-all-data",
       "\r\nAPAGANDO TUDO\r\nApagando logins\r\nApagando usu\xC3\xA1rios\r\nApagando "
       "vantors\r\nApagando midias\r\nApagando fotos\r\nApagando diversos\r\nPRONTO TUDO "
       "APAGADO DO BANCO DE DADOS",
       "SELECT (SELECT count(*) FROM zavt_login) + (SELECT count(*) FROM tblusuarios) + "
       "(SELECT count(*) FROM tblmidias) + (SELECT count(*) FROM tblvisitas)",
       "0"},
  };
  const std::string photo = runner_->photoDir() + "/1.jpg";
  std::ofstream(photo) << "jpeg";
  std::filesystem::create_directory(runner_->photoDir() + "/kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto r = run({c.option});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(value(c.leftQuery), c.left);
  }
  EXPECT_FALSE(std::filesystem::exists(photo));
  EXPECT_TRUE(std::filesystem::is_directory(runner_->photoDir() + "/kept"));
}

// A deletion or clean-up that fails for another reason than a missing table
// says so with the database's reason (and in the log, where the job keeps
// one), the others still run, and the job ends with 1 without its closing
// line; what it could not delete is still there, and all data's photos stay
// for the run that finishes the work. (All data: the dynamic fields' own
// trigger refuses to delete the rows whose stamps it renews in the same
// statement.) A relation that is missing is a refusal too when it is not
// the job's own table: an audit trigger's log table someone dropped.
TEST_F(ConsoleJobTest, ADeletionThatFailsIsNamedAndEndsWithOne) {
  sql("INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'A');"
      "INSERT INTO tblcampos (chave1, chave2, valor) VALUES "
      "('vantor', 'tblusuarios_campo_dinamico_alterado_em', 'x'), "
      "('vantor', 'user_cargo', 'Gerente'), ('vantor', 'user_cargo', 'Chefe');"
      "INSERT INTO cpr_item (conta) VALUES (100), (100), (5);"
      "INSERT INTO tblrotticket DEFAULT VALUES;"
      "CREATE FUNCTION caixa_fechado() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'o caixa esta fechado'; END$$;"
      "CREATE TRIGGER caixa_fechado BEFORE DELETE ON cpr_item FOR EACH ROW "
      "EXECUTE FUNCTION caixa_fechado();"
      "CREATE TABLE tblmidias_tmp (id int); CREATE TABLE tblusuarios_cpy (id int);"
      "CREATE VIEW usuarios_copiados AS SELECT * FROM tblusuarios_cpy;"
      "CREATE TABLE tblvantors60dias (id int);"
      "CREATE TABLE tblusuarios_bkpinc (id int); CREATE TABLE tblmidias_bkpinc (id int);"
      "CREATE VIEW usuarios_incrementais AS SELECT * FROM tblmidias_bkpinc;"
      "INSERT INTO tblvantors DEFAULT VALUES;"
      "CREATE TABLE auditoria_apagados (tabela text);"
      "CREATE FUNCTION auditar() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN INSERT INTO auditoria_apagados VALUES (TG_TABLE_NAME); RETURN OLD; END$$;"
      "CREATE TRIGGER auditar BEFORE DELETE ON tblvantors FOR EACH ROW EXECUTE FUNCTION auditar();"
      "CREATE TRIGGER auditar BEFORE DELETE ON tblrotticket FOR EACH ROW "
      "EXECUTE FUNCTION auditar();"
      "DROP TABLE auditoria_apagados");
  const std::string fields = value("SELECT count(*) FROM tblcampos");
  const std::string photo = runner_->photoDir() + "/1.jpg";
  std::ofstream(photo) << "jpeg";
  const std::string confirmed = "CONFIRMAR\n";
  ConsoleJobRunner noDatabase("ADeletionThatFailsNoDatabase",
                              db_->conn() + " dbname=job_no_such_database");
  const std::string logDir = std::filesystem::path(runner_->photoDir()).parent_path().string() + "/log";

  struct Case {
    const char* option;
    ConsoleJobRunner* runner;
    const char* said;    // the console's line, up to the reason
    const char* reason;  // part of the database's reason
    const char* closing;  // null: the job has no closing line
    const char* leftQuery;
    std::string left;
    bool logged;  // the job keeps a log (it builds a server object)
  };
  const Case cases[] = {
      {"-delete-all-data-delete-all-data", runner_.get(),
       "\r\nApagando diversos\r\nERRO AO APAGAR (delete from tblcampos;): ", "already modified",
       "PRONTO", "SELECT (SELECT count(*) FROM tblcampos) || '/' || (SELECT count(*) FROM tblusuarios)",
       fields + "/0", false},
      {"-estacionamento-limpar-caixa", runner_.get(),
       "CANCELAR\r\nERRO AO APAGAR (delete from cpr_item where conta=100): ",
       "o caixa esta fechado", "FORAM APAGADOS", "SELECT count(*) FROM cpr_item", "3", false},
      {"-estacionamento-limpar-tickets", runner_.get(),
       "CANCELAR\r\nERRO AO APAGAR (delete from tblrotticket): ", "auditoria_apagados",
       "FORAM APAGADOS", "SELECT count(*) FROM tblrotticket", "1", false},
      {"-delete-tables-vantors", runner_.get(),
       "\r\nDELETING VANTORS TABLES...\r\nERRO AO APAGAR (delete from tblvantors;): ",
       "auditoria_apagados", "TEMP TABLES DELETED", "SELECT count(*) FROM tblvantors", "1", false},
      {"-estacionamento-limpar-tickets", &noDatabase,
       "CANCELAR\r\nERRO AO APAGAR (delete from tblrotticket): ", "job_no_such_database",
       "FORAM APAGADOS", "SELECT count(*) FROM tblrotticket", "1", false},
      // The other leftover and tblvantors60dias still go.
      {"-delete-temp-tables", runner_.get(),
       "\r\nApagando: tblusuarios_cpy\r\nERRO AO APAGAR (DROP TABLE IF EXISTS "
       "public.\"tblusuarios_cpy\";): ",
       "depend", "TEMP TABLES DELETED",
       "SELECT (to_regclass('tblusuarios_cpy') IS NOT NULL) || '/' || "
       "(to_regclass('tblmidias_tmp') IS NULL) || '/' || (to_regclass('tblvantors60dias') IS NULL)",
       "true/true/true", true},
      // The other incremental table still goes.
      {"-delete-incremental-tables", runner_.get(),
       "\r\nApagando: tblmidias_bkpinc\r\nERRO AO APAGAR (DROP TABLE IF EXISTS "
       "public.\"tblmidias_bkpinc\";): ",
       "depend", nullptr,
       "SELECT (to_regclass('tblmidias_bkpinc') IS NOT NULL) || '/' || "
       "(to_regclass('tblusuarios_bkpinc') IS NULL)",
       "true/true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const auto r = c.runner->run({c.option}, &confirmed);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const size_t said = r.out.find(c.said);
    EXPECT_NE(said, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason, said == std::string::npos ? 0 : said), std::string::npos)
        << r.out;
    if (c.closing) {
      EXPECT_EQ(r.out.find(c.closing), std::string::npos) << r.out;
    }
    EXPECT_EQ(value(c.leftQuery), c.left);
    if (c.logged) {
      std::string log;
      for (const auto& file : std::filesystem::directory_iterator(logDir))
        log += vantor::test::fileBytes(file.path().string());
      EXPECT_NE(log.find("falhou: "), std::string::npos) << log;
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(photo));
}

TEST_F(ConsoleJobTest, CheckDataChangesNothing) {
  sql("INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'A')");
  const std::string before = vantor::test::dumpDatabase(db_->conn());
  const auto r = run({"-check-data"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\r\nCHECK DATA\r\nNORMALIZANDO CAMPOS DA TABELA UNIDADE");
  EXPECT_EQ(vantor::test::dumpDatabase(db_->conn()), before);
}

TEST_F(ConsoleJobTest, ParkingJobsDeleteOnlyAfterTheConfirmationWord) {
  struct Case {
    const char* option;
    const char* answer;  // null: standard input ends at once
    bool confirmed;
  };
  const Case cases[] = {
      {"-estacionamento-limpar-caixa", "CONFIRMA\n", false},
      {"-estacionamento-limpar-caixa", nullptr, false},
      {"-estacionamento-limpar-caixa", "confirmar\n", false},
      {"-estacionamento-limpar-caixa", "CONFIRMAR agora\n", true},
      {"-estacionamento-limpar-tickets", "NAO\n", false},
      {"-estacionamento-limpar-tickets", "CONFIRMAR", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + (c.answer ? c.answer : "(end)"));
    sql("DELETE FROM cpr_item; DELETE FROM tblrotticket;"
        "INSERT INTO cpr_item (conta) VALUES (100), (100), (5);"
        "INSERT INTO tblrotticket DEFAULT VALUES");
    const bool tickets = std::string(c.option).ends_with("tickets");
    const std::string input = c.answer != nullptr ? c.answer : "";
    const auto r = run({c.option}, &input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string question =
        tickets ? "\r\nTEM CERTEZA QUE DESEJA APAGAR O REGISTRO DE TODOS TICKETS?"
                : "\r\nTEM CERTEZA QUE DESEJA APAGAR O REGISTRO DO CAIXA DO ESTACIONAMENTO?";
    const std::string done =
        tickets ? "\r\nTODOS OS REGISTROS DE TICKETS FORAM APAGADOS"
                : "\r\nTODOS OS REGISTROS DO CAIXA DO ESTACIONAMENTO FORAM APAGADOS";
    EXPECT_EQ(r.out, question +
                         "\r\nDIGITE CONFIRMAR PARA LIMPAR\r\nOU QUALQUER OUTRA COISA PARA "
                         "CANCELAR" +
                         (c.confirmed ? done : "\r\nOPERACAO CANCELADA"));
    const std::string left =
        value("SELECT (SELECT count(*) FROM cpr_item) || '/' || (SELECT count(*) FROM "
              "tblrotticket)");
    EXPECT_EQ(left, !c.confirmed ? "3/1" : tickets ? "3/0" : "1/1");
  }
}

// A table name from the command line is only ever the name of an existing
// public table, written as a quoted identifier.
TEST_F(ConsoleJobTest, IndexJobsRefuseANameThatIsNoTable) {
  sql("CREATE TABLE y (id int); CREATE INDEX y_idx ON y (id)");
  const std::string tasks = "SELECT count(*) FROM tbltasks";
  const std::string before = value(tasks);
  struct Case {
    const char* option;
    const char* name;
  };
  const Case cases[] = {
      {"-delete-table-indexes", "x; DROP TABLE y"},
      {"-delete-table-indexes", "y\"; DROP TABLE y; --"},
      {"-delete-table-indexes", "pg_class"},  // not of the public schema
      {"-reindex", "x; DROP TABLE y"},
      {"-reindex", "Y"},                      // names are exact
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    const auto r = run({c.option, c.name});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find(std::string("\r\nERRO: ") + c.name + " NAO E UMA TABELA DO BANCO DE DADOS"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(tableExists("y"));
    EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE indexname='y_idx'"), "1");
    EXPECT_EQ(value(tasks), before);
  }
}

// The indexes it drops come back at the next start: the stored index stamp
// is cleared, so that start's index check queues them.
TEST_F(ConsoleJobTest, DeleteTableIndexesDropsWhatItCanAndCompactsTheTable) {
  sql("CREATE TABLE \"Tabela Teste\" (id int PRIMARY KEY, nome text);"
      "CREATE INDEX \"Tabela Teste_idx_nome\" ON \"Tabela Teste\" (nome);"
      "INSERT INTO \"Tabela Teste\" VALUES (1, 'a');"
      "CREATE TABLE tblconfig (key character(100), value character(255), section "
      "character(100), id serial NOT NULL);"
      "INSERT INTO tblconfig (section, key, value) VALUES ('sistema', 'table_version', 'v'), "
      "('sistema', 'table_index_version', 'i')");
  const std::string fileBefore = value("SELECT pg_relation_filenode('\"Tabela Teste\"')");
  const auto r = run({"-delete-table-indexes", "Tabela Teste"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The primary key's index cannot be dropped on its own.
  EXPECT_TRUE(r.out.starts_with("\r\n\r\nDELETE TABLE INDEXES\r\nDELETE TABLE INDEXES: Tabela Teste"))
      << r.out;
  EXPECT_NE(r.out.find("\r\nAPAGANDO: Tabela Teste.Tabela Teste_idx_nome\t\t[0]"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\r\nAPAGANDO: Tabela Teste.Tabela Teste_pkey\t\t[-1]"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\nFinalizando!\r\n\r\nPRONTO: Tabela Teste\r\nPronto!\r\n"))
      << r.out;
  EXPECT_EQ(value("SELECT string_agg(indexname, ',') FROM pg_indexes WHERE tablename='Tabela Teste'"),
            "Tabela Teste_pkey");
  // VACUUM FULL writes the table anew.
  EXPECT_NE(value("SELECT pg_relation_filenode('\"Tabela Teste\"')"), fileBefore);
  EXPECT_EQ(value("SELECT count(*) FROM \"Tabela Teste\""), "1");
  EXPECT_EQ(value("SELECT string_agg(trim(key), ',') FROM tblconfig"), "table_version");
}

// The server's table of writes in flight loses its index with the others
// (its primary key stays), and gets it back as they do: the next start's
// index check, which the cleared stamp sends it through, queues it, and the
// task builds it.
TEST_F(ConsoleJobTest, TheInFlightTablesIndexComesBackWithTheNextIndexCheck) {
  const std::string table = "tblmidias_user_ids_ct_in_flight";
  const std::string itsIndexes = "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM "
                                 "pg_indexes WHERE tablename='" + table + "'";
  const std::string both = table + "_idx_user_id_ct," + table + "_pkey";
  ASSERT_EQ(value(itsIndexes), both);
  const auto r = run({"-delete-table-indexes", table});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(value(itsIndexes), table + "_pkey");

  vantor::test::ManualClock clock;
  vantor::test::resetServerSettings("in_flight_index", db_->conn());
  cVantorServer server(29);
  ASSERT_EQ(server.CheckIndex(false), 0);
  int number = -1;
  for (int n = 0; n < vantor::indexes::kIndexDefinitionCount; ++n)
    if (vantor::indexes::IndexDefinitionTable[n].index == table + "_idx_user_id_ct") number = n;
  ASSERT_GE(number, 0);
  const std::string queued = value("SELECT trim(cmd) FROM tbltasks WHERE trim(descricao)="
                                   "'CREATE INDEX: [" + std::to_string(number) + "]'");
  ASSERT_NE(queued, "");
  // As the task runner runs it.
  const std::string statement = ZAVT_VANTOR_Decrypt_Task_CMD(queued);
  ASSERT_TRUE(TASK_IsServerStatement(statement)) << statement;
  cBD db(db_->c_str(), "test");
  ASSERT_GE(db.exec2(statement.c_str()), 0) << db.GetError();
  EXPECT_EQ(value(itsIndexes), both);
}

TEST_F(ConsoleJobTest, ReindexQueuesOneTaskPerTableOnce) {
  ASSERT_NO_FATAL_FAILURE(moveToOwnCluster());
  const std::string reindexTasks =
      "SELECT count(*) FROM tbltasks WHERE tipo=1 AND statuscode<=0 AND descricao LIKE "
      "'reindex table %'";
  auto r = run({"-reindex", "tblusuarios"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\r\n\r\nREINDEX\r\nREINDEX: tblusuarios\r\n\r\nREINDEX\r\nREINDEX: "
            "tblusuarios\r\nCOMANDOS AGENDADOS...");
  // Still pending: not queued again.
  r = run({"-reindex", "tblusuarios"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(value(reindexTasks), "1");
  EXPECT_EQ(value("SELECT trim(descricao) FROM tbltasks WHERE descricao LIKE 'reindex%'"),
            "reindex table \"tblusuarios\";");

  // Every public base table, each task for that table alone.
  sql("CREATE TABLE \"Mais Uma\" (id int)");
  r = run({"-reindex", "-all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\r\n\r\nREINDEX Banco de dados"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\n\r\nCOMANDOS AGENDADOS...")) << r.out;
  EXPECT_EQ(value(reindexTasks),
            value("SELECT count(*) FROM information_schema.tables WHERE table_schema='public' "
                  "AND table_type='BASE TABLE'"));
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks WHERE descricao LIKE "
                  "'reindex table \"Mais Uma\";%'"),
            "1");
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks WHERE descricao LIKE 'reindex table%' AND "
                  "trim(descricao) NOT LIKE 'reindex table \"%\";'"),
            "0");
}

}  // namespace

// The reference-data seeding against the test PostgreSQL: the files the
// members refuse, which rows they write and leave alone, the key-0 rows of
// the built-in lists, the logins, and the shipped files of sql/reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

// The tables the seeding writes, and their keys.
const std::vector<std::pair<std::string, std::string>> kSeededTables = {
    {"contatos_tipo", "tipo"},     {"devclasses", "id"},
    {"devsubclasse", "id"},        {"devtypes", "id"},
    {"localtipo", "id"},           {"tblac_midia_tipo", "mdtp_id"},
    {"tblac_midia_tipo_cadastro", "mdtpc_id"}, {"zavt_login", "id"}};

class ReferenceDataTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    start(PgContent::kTemplate);
    folder_ = vantor::test::freshDir("reference-data");
    vantor::Settings::instance().set("db_scripts_dir", folder_);
  }

  void write(const std::string& table, const std::string& text) {
    std::ofstream(folder_ + "/" + table + ".json") << text;
  }
  void writeRows(const std::string& table, const std::string& rows) {
    write(table, "{\"table\": \"" + table + "\", \"data\": [" + rows + "]}");
  }
  // Every member's file, with no rows.
  void writeEmptyFiles() {
    for (const auto& [table, key] : kSeededTables) writeRows(table, "");
  }

  // The row versions of every seeded table: equal when no row was written.
  std::string versions() {
    std::string out;
    for (const auto& [table, key] : kSeededTables)
      out += table + ":" +
             value("SELECT coalesce(string_agg(" + key + "::text || '/' || xmin::text, ',' "
                   "ORDER BY " + key + "), '') FROM " + table) +
             "\n";
    return out;
  }
  std::string rows(const std::string& query) {
    return value("SELECT coalesce(string_agg(r, ' | '), '') FROM (" + query + ") t(r)");
  }

  ManualClock clock_;
  std::string folder_;
};

TEST_F(ReferenceDataTest, RefusedFilesWriteTheirRecordAndPause) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    const char* message;
    const char* logged;   // the log line's form of the message
  };
  const Case cases[] = {
      {"missing", nullptr, "O Arquivo não existe", ""},
      {"name in other letter case", R"({"table": "DevClasses", "data": []})",
       "Erro lendo o arquivo", "ERRO: "},
      {"name missing", R"({"data": []})", "Erro lendo o arquivo", "ERRO: "},
      {"not JSON", R"({"table": "devclasses", "data": [)", "Erro lendo o arquivo", "ERRO: "},
      {"data an object", R"({"table": "devclasses", "data": {"id": 1}})",
       "Erro na estrutura de dados do arquivo", "ERRO: "},
      {"data missing", R"({"table": "devclasses"})", "Erro na estrutura de dados do arquivo",
       "ERRO: "},
      // A bare number would read as key 0 with empty texts.
      {"a row that is no object", R"({"table": "devclasses", "data": [{"id": 5}, 3]})",
       "Erro na estrutura de dados do arquivo", "ERRO: "},
  };
  const std::string before = versions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_ + "/devclasses.json");
    if (c.content != nullptr) write("devclasses", c.content);
    // Each case a start-up of its own: a reason the last one told is told
    // again (within one start-up it is told once).
    server_->outages.Worked(kStartupRoad);
    LogCapture log;
    const int64_t started = clock_.nowMs();

    EXPECT_EQ(server_->checkTable_DadosPreCadastrados_devclasses(), 1);

    const std::string desc = "Tabela: devclasses arquivo: " + folder_ + "/devclasses.json. " +
                             c.message;
    EXPECT_EQ(server_->task.Get("desc"), desc);
    EXPECT_EQ(server_->task.Get("ret"), 1);
    EXPECT_EQ(server_->task.Get("func"), "checkTable_DadosPreCadastrados_CheckDataFile");
    EXPECT_TRUE(log.contains(c.logged + desc, spdlog::level::err)) << log.text();
    EXPECT_EQ(clock_.nowMs() - started, 5000);
  }
  EXPECT_EQ(versions(), before);

  // An empty list is a file with nothing to apply.
  writeRows("devclasses", "");
  EXPECT_EQ(server_->checkTable_DadosPreCadastrados_devclasses(), 0);
  EXPECT_EQ(versions(), before);
}

// The driver runs the members in order and stops at the first that fails:
// what the members before it wrote stays.
TEST_F(ReferenceDataTest, TheDriverStopsAtTheFirstMemberThatFails) {
  writeEmptyFiles();
  writeRows("devclasses", R"({"id": 1, "descricao": "CONTROLADORA"})");
  writeRows("localtipo", R"({"id": 1, "description": "BLOCO", "podeserpai": 1})");
  std::filesystem::remove(folder_ + "/devtypes.json");
  LogCapture log;

  EXPECT_EQ(server_->checkTable_DadosPreCadastrados(), 1);

  EXPECT_EQ(rows("SELECT id || ' ' || descricao FROM devclasses"), "1 CONTROLADORA");
  EXPECT_EQ(value("SELECT count(*) FROM localtipo"), "0");
  const int missing = log.find("devtypes.json. O Arquivo não existe");
  ASSERT_GE(missing, 0) << log.text();
  EXPECT_GT(log.find("Erro checkTable_DadosPreCadastrados_devtypes", missing), missing);
  EXPECT_FALSE(log.contains("checkTable_DadosPreCadastrados_localtipo", spdlog::level::err));
}

TEST_F(ReferenceDataTest, OnlyMissingOrChangedRowsAreWritten) {
  sql("INSERT INTO devclasses (id, descricao, obs) VALUES (1, 'CONTROLADORA', 'velha'),"
      " (2, 'LEITOR', 'velha'), (3, 'SÓ NO BANCO', 'x');"
      "INSERT INTO devtypes (id, codigo, descricao, subclasse, devtype_parent) VALUES"
      " (10, 'A', 'TIPO A', 1, NULL);"
      "INSERT INTO localtipo (id, description, podeserpai) VALUES (4, 'UNIDADE', 1);");
  writeEmptyFiles();
  // Row 1: only the note and the letter case differ; row 2: the description
  // too; row 5 is new.
  writeRows("devclasses",
            R"({"id": 1, "descricao": "Controladora", "obs": "nova"},
               {"id": 2, "descricao": "LEITOR RFID", "obs": "nova"},
               {"id": 5, "descricao": "SENSOR"})");
  // 10 equal (a stored NULL reads 0), 11 new.
  writeRows("devtypes",
            R"({"id": 10, "codigo": "a", "descricao": "tipo a", "subclasse": 1},
               {"id": 11, "codigo": "B", "descricao": "TIPO B", "subclasse": 1.0,
                "devtype_parent": 10})");
  // The number differs: written.
  writeRows("localtipo", R"({"id": 4, "description": "Unidade", "podeserpai": 0})");
  // A built-in row of key 1 with another name, and the key-0 row.
  writeRows("tblac_midia_tipo",
            R"({"mdtp_id": 1, "mdtp_descricao": "CONTROLE ANTICLONAGEM"},
               {"mdtp_id": 0, "mdtp_descricao": "CONTROLE REMOTO CLONÁVEL 1"})");
  LogCapture log;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string before = versions();
    ASSERT_EQ(server_->checkTable_DadosPreCadastrados(), 0) << log.text();
    if (run == 1) {
      EXPECT_EQ(versions(), before) << "a second run writes nothing";
    }

    EXPECT_EQ(rows("SELECT id || ' ' || descricao || ' ' || coalesce(obs, '-') FROM devclasses "
                   "ORDER BY id"),
              "1 CONTROLADORA velha | 2 LEITOR RFID nova | 3 SÓ NO BANCO x | 5 SENSOR ");
    EXPECT_EQ(rows("SELECT id || ' ' || codigo || ' ' || descricao || ' ' || subclasse || ' ' || "
                   "coalesce(devtype_parent::text, '-') FROM devtypes ORDER BY id"),
              "10 A TIPO A 1 - | 11 B TIPO B 1 10");
    EXPECT_EQ(rows("SELECT id || ' ' || description || ' ' || podeserpai FROM localtipo"),
              "4 Unidade 0");
    EXPECT_EQ(rows("SELECT mdtp_descricao FROM tblac_midia_tipo WHERE mdtp_id IN (0, 1) "
                   "ORDER BY mdtp_id"),
              "CONTROLE REMOTO CLONÁVEL 1 | CONTROLE ANTICLONAGEM");
    EXPECT_EQ(value("SELECT count(*) FROM tblac_midia_tipo WHERE mdtp_id IN (0, 1)"), "2");
  }
  EXPECT_TRUE(log.contains("devclasses: 1 linhas incluidas, 1 alteradas", spdlog::level::info))
      << log.text();
}

// A key-0 row of a list without the built-in rows is inserted once, then
// corrected in place.
TEST_F(ReferenceDataTest, AKeyZeroRowIsInsertedOnceAndThenCorrected) {
  sql("DELETE FROM tblac_midia_tipo_cadastro");
  writeEmptyFiles();
  for (const char* name : {"NÃO INFORMADO", "NÃO INFORMADO", "SEM TIPO"}) {
    writeRows("tblac_midia_tipo_cadastro",
              std::string(R"({"mdtpc_id": 0, "mdtpc_descricao": ")") + name + "\"}");
    ASSERT_EQ(server_->checkTable_DadosPreCadastrados_tblac_midia_tipo_cadastro(), 0);
    EXPECT_EQ(rows("SELECT mdtpc_id || ' ' || mdtpc_descricao FROM tblac_midia_tipo_cadastro"),
              std::string("0 ") + name);
  }
}

// The contact kinds' write that fails is reported like the other tables'
// (record, pause, 1); the process goes on.
TEST_F(ReferenceDataTest, AFailedContactKindWriteIsReported) {
  sql("ALTER TABLE contatos_tipo ADD CONSTRAINT sem_recusado CHECK (tpdesc <> 'RECUSADO')");
  writeEmptyFiles();
  writeRows("contatos_tipo", R"({"tipo": 20, "tpdesc": "NOVO"}, {"tipo": 21, "tpdesc": "RECUSADO"},
                                {"tipo": 22, "tpdesc": "DEPOIS"})");
  LogCapture log;
  const int64_t started = clock_.nowMs();

  EXPECT_EQ(server_->checkTable_DadosPreCadastrados(), 1);

  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_EQ(server_->task.Get("func"), "checkTable_DadosPreCadastrados_contatos_tipo");
  EXPECT_NE(server_->task.Get("desc").get<std::string>().find("sem_recusado"), std::string::npos);
  EXPECT_EQ(clock_.nowMs() - started, 5000);
  EXPECT_TRUE(log.contains("Erro ao verificar contatos_tipo: ", spdlog::level::err));
  EXPECT_TRUE(log.contains("Erro checkTable_DadosPreCadastrados_contatos_tipo",
                           spdlog::level::err));
  EXPECT_EQ(rows("SELECT tipo || ' ' || tpdesc FROM contatos_tipo WHERE tipo BETWEEN 20 AND 30"), "20 NOVO");
}

TEST_F(ReferenceDataTest, LoginsMatchWithoutAccentsCaseAndBlanksAndKeepTheirPasswords) {
  const std::string stored = "'RenoveProgramaDoTerminal', 'senha-guardada'";
  sql("INSERT INTO zavt_login (id, login, nome, descricao, grupos, sistema, senha, senha2) VALUES"
      " (40, '  José da Conceição ', 'José', 'Zelador', 'A', 0, " + stored + "),"
      " (41, 'PORTARIA', 'Portaria', 'Turno', 'B', 1, " + stored + ");"
      "ALTER TABLE zavt_login ADD CONSTRAINT sem_recusado CHECK (nome <> 'Recusado')");
  writeEmptyFiles();
  const std::string secret = "s3gr3d0-do-arquivo";
  writeRows("zavt_login",
            R"({"login": "JOSE DA CONCEICAO", "nome": "José", "descricao": "Zelador",
                "grupos": "A;C", "sistema": 1, "senha2": "nao-usada"},
               {"login": "portaria", "nome": "PORTARIA", "descricao": "turno", "grupos": "b",
                "sistema": 1},
               {"login": "operador.noturno", "nome": "Operador", "descricao": "Noite",
                "grupos": "A", "senha2": ")" + secret + R"("})");
  StatusJournal journal(*server_);
  LogCapture log;

  ASSERT_EQ(server_->checkTable_DadosPreCadastrados_zavt_login(), 0) << log.text();

  EXPECT_EQ(rows("SELECT id || ' ' || login || ' ' || grupos || ' ' || sistema || ' ' || senha || "
                 "' ' || senha2 FROM zavt_login WHERE id IN (40, 41) ORDER BY id"),
            "40 JOSE DA CONCEICAO A;C 1 RenoveProgramaDoTerminal senha-guardada | "
            "41 PORTARIA B 1 RenoveProgramaDoTerminal senha-guardada");
  EXPECT_EQ(rows("SELECT login || ' ' || nome || ' ' || sistema || ' ' || senha || ' ' || senha2 "
                 "FROM zavt_login WHERE id NOT IN (40, 41)"),
            "operador.noturno Operador 1 RenoveProgramaDoTerminal " + secret);
  const std::string versions = this->versions();

  // The file's "sistema" missing: 0 against the stored 1, so the login is
  // written again at every run (and a failure says nothing of passwords).
  ASSERT_EQ(server_->checkTable_DadosPreCadastrados_zavt_login(), 0);
  EXPECT_NE(this->versions(), versions);
  writeRows("zavt_login",
            R"({"login": "novo", "nome": "Recusado", "senha2": ")" + secret + R"("})");
  EXPECT_EQ(server_->checkTable_DadosPreCadastrados_zavt_login(), 1);
  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_NE(server_->task.Get("desc").get<std::string>().find("sem_recusado"), std::string::npos);

  EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  for (const auto& w : journal.writes()) EXPECT_EQ(w.desc().find(secret), std::string::npos);
}

// The files shipped in sql/reference apply to a new database, correct the
// built-in names that lost their accents, and a second run writes nothing.
TEST_F(ReferenceDataTest, TheShippedFilesApplyOnceAndThenOnlyLookUp) {
  vantor::Settings::instance().set("db_scripts_dir", vantor::test::sourceDir() + "/sql/reference");
  EXPECT_EQ(value("SELECT mdtp_descricao FROM tblac_midia_tipo WHERE mdtp_id=0"),
            "CONTROLE REMOTO CLON?VEL 1");
  ASSERT_EQ(server_->checkTable_DadosPreCadastrados(), 0);
  EXPECT_EQ(value("SELECT string_agg(mdtp_descricao, ',') FROM tblac_midia_tipo "
                  "WHERE mdtp_id=0"),
            "CONTROLE REMOTO CLONÁVEL 1");
  EXPECT_EQ(value("SELECT tpdesc FROM contatos_tipo WHERE tipo=999"), "OUTRO/NÃO DEFINIDO");
  EXPECT_NE(value("SELECT count(*) FROM devtypes"), "0");

  const std::string before = versions();
  ASSERT_EQ(server_->checkTable_DadosPreCadastrados(), 0);
  EXPECT_EQ(versions(), before);
}

}  // namespace

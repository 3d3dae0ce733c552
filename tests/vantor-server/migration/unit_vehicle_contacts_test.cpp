// The move of a unit's own vehicle, telephone and e-mail columns into a
// registration-only vehicle medium and contacts, against the test
// PostgreSQL: what it makes, what it empties, that a second run adds
// nothing, and that a failure part-way (which ends the process) empties no
// column whose value was not carried over.
#include "vantor-server/migration/unit_vehicle_contacts.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/pg_test.h"
#include "utils/cBD.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::PgDatabase;

constexpr int kMoveClientId = 7;
constexpr const char* kChildConn = "VANTOR_TEST_UNIT_MOVE_CONN";
constexpr const char* kChildUnit = "VANTOR_TEST_UNIT_MOVE_UNIT";

// The unit's columns the move reads, as "marca,modelo,cor,placa|telefone|email".
constexpr const char* kMovedUnitQuery =
    "SELECT COALESCE(veic_marca,'null')||','||COALESCE(veic_modelo,'null')||','||"
    "COALESCE(veic_cor,'null')||','||COALESCE(veic_placa,'null')||'|'||COALESCE(telefone,'null')"
    "||'|'||COALESCE(email,'null') FROM tblusuarios WHERE id=";
// The unit's media rows as "tipo/tipocadastro/marca,modelo,cor,placa", by id.
constexpr const char* kMovedMediaQuery =
    "SELECT COALESCE(string_agg(tipo||'/'||tipocadastro||'/'||COALESCE(veic_marca,'')||','||"
    "COALESCE(veic_modelo,'')||','||COALESCE(veic_cor,'')||','||COALESCE(veic_placa,''), ' | ' "
    "ORDER BY id), '') FROM tblmidias WHERE user_id=";
// The unit's contacts as "vtipo/tipo/options/nome/contato", by id.
constexpr const char* kMovedContactsQuery =
    "SELECT COALESCE(string_agg(vtipo||'/'||tipo||'/'||COALESCE(options,-1)||'/'||nome||'/'||"
    "contato, ' | ' ORDER BY id), '') FROM contatos WHERE vid=";

class UnitMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PgDatabase>(std::string("unit_move_") + info->name());
    ASSERT_TRUE(db_->ok());
  }

  void sql(const std::string& text) {
    const auto r = vantor::test::runSql(db_->conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }
  std::string value(const std::string& query) { return vantor::test::sqlValue(db_->conn(), query); }
  std::string unitColumns(int unit) { return value(kMovedUnitQuery + std::to_string(unit)); }
  std::string media(int unit) { return value(kMovedMediaQuery + std::to_string(unit)); }
  std::string contacts(int unit) { return value(kMovedContactsQuery + std::to_string(unit)); }

  int move(unsigned int unit) {
    ZAVT::zavt_vantor config(kMoveClientId, false);
    cBD bd(db_->c_str(), "UnitMoveTest");
    return tblusuarios_veic_contatos(config, &bd, unit);
  }

  // The move of `unit` in a process of its own, which a failure ends: its
  // exit code, with its output in `output`.
  int moveInChild(unsigned int unit, std::string* output) {
    vantor::test::ChildProcess child;
    std::string error;
    const bool started = vantor::test::startTestBody(
        child, "UnitMoveChild.DISABLED_Body",
        {std::string(kChildConn) + "=" + db_->conn(), std::string(kChildUnit) + "=" + std::to_string(unit)},
        &error);
    EXPECT_TRUE(started) << error;
    if (!started) return -2;
    const int code = child.wait(std::chrono::seconds(120));
    *output = child.out() + child.err();
    return code;
  }

  std::unique_ptr<PgDatabase> db_;
};

TEST_F(UnitMoveTest, MovesTheVehicleAndContactsOfEachUnitOnce) {
  const std::string longText(300, '8');
  // Columns an older installation widened: values longer than the move's
  // fields.
  sql("ALTER TABLE tblusuarios ALTER COLUMN veic_marca TYPE text, ALTER COLUMN telefone TYPE text");
  sql("INSERT INTO tblusuarios (id, tipo, nome, sobrenome, veic_marca, veic_modelo, veic_cor, "
      "veic_placa, telefone, email) VALUES "
      // Everything moves: a cellular number (9...), an e-mail.
      "(1, 4, 'Ana', 'Lima', 'Fiat', 'Uno', 'Azul', 'ABC1234', ' 987654321 ', 'Ana@Exemplo.com'),"
      // Its plate is a medium of the unit already; nothing to call.
      "(2, 4, 'Bia', 'Reis', 'VW', 'Gol', 'Preto', 'XYZ9876', '', NULL),"
      // No plate: the vehicle stays; a second cellular kind (7...).
      "(3, 4, 'Caio', 'Souza', 'Ford', 'Ka', 'Prata', '', '71234', NULL),"
      // A residential number; a null surname gives an empty name; an
      // apostrophe and a semicolon are carried as they are.
      "(4, 4, 'Davi', NULL, 'Audi', 'A3', 'Cinza', 'O''B;1', '3333-4444', 'd''avi@x.com'),"
      // A make and a telephone too long for their fields stay on the unit.
      "(5, 4, 'Eva', 'Melo', '" + std::string(60, 'M') + "', 'Z', 'Z', 'EVA0001', '" + longText +
      "', 'eva@x.com');"
      "INSERT INTO tblmidias (user_id, tipo, tipocadastro, veic_placa) VALUES (2, 4, 2, 'XYZ9876');");
  vantor::test::LogCapture log;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (unsigned int unit = 1; unit <= 5; ++unit) EXPECT_EQ(move(unit), 0);

    EXPECT_EQ(media(1), "255/2/Fiat,Uno,Azul,ABC1234");
    EXPECT_EQ(contacts(1), "0/3/0/Ana Lima/987654321 | 0/5/0/Ana Lima/Ana@Exemplo.com");
    EXPECT_EQ(unitColumns(1), ",,,||");

    EXPECT_EQ(media(2), "4/2/,,,XYZ9876");
    EXPECT_EQ(contacts(2), "");
    EXPECT_EQ(unitColumns(2), ",,,||");

    EXPECT_EQ(media(3), "");
    EXPECT_EQ(contacts(3), "0/4/0/Caio Souza/71234");
    EXPECT_EQ(unitColumns(3), "Ford,Ka,Prata,||");

    EXPECT_EQ(media(4), "255/2/Audi,A3,Cinza,O'B;1");
    EXPECT_EQ(contacts(4), "0/1/0//3333-4444 | 0/5/0//d'avi@x.com");
    EXPECT_EQ(unitColumns(4), ",,,||");

    EXPECT_EQ(media(5), "");
    EXPECT_EQ(contacts(5), "0/5/0/Eva Melo/eva@x.com");
    EXPECT_EQ(unitColumns(5), std::string(60, 'M') + ",Z,Z,EVA0001|" + longText + "|");
  }
  EXPECT_TRUE(log.contains("clienteid: 7 tblusuarios_veic_contatos: unidade 5: veiculo",
                           spdlog::level::err))
      << log.text();
  EXPECT_TRUE(log.contains("clienteid: 7 tblusuarios_veic_contatos: unidade 5: telefone",
                           spdlog::level::err))
      << log.text();
}

TEST_F(UnitMoveTest, NoticeFlagsOfTheEmailAreReadWhenTheUnitTableHasThem) {
  sql("INSERT INTO tblusuarios (id, tipo, nome, sobrenome, email) VALUES "
      "(1, 4, 'A', 'B', 'a@x.com')");
  EXPECT_EQ(move(1), 0);
  EXPECT_EQ(contacts(1), "0/5/0/A B/a@x.com");

  sql("ALTER TABLE tblusuarios ADD COLUMN email_aviso_sistema integer,"
      " ADD COLUMN email_aviso_encomenda integer;"
      "INSERT INTO tblusuarios (id, tipo, nome, sobrenome, email, email_aviso_sistema, "
      "email_aviso_encomenda) VALUES "
      "(2, 4, 'C', 'D', 'c@x.com', 1, 0), (3, 4, 'E', 'F', 'e@x.com', 0, 5), "
      "(4, 4, 'G', 'H', 'g@x.com', 7, 1), (5, 4, 'I', 'J', 'i@x.com', NULL, NULL)");
  for (unsigned int unit = 2; unit <= 5; ++unit) EXPECT_EQ(move(unit), 0);
  EXPECT_EQ(contacts(2), "0/5/2/C D/c@x.com");
  EXPECT_EQ(contacts(3), "0/5/1/E F/e@x.com");
  EXPECT_EQ(contacts(4), "0/5/3/G H/g@x.com");
  EXPECT_EQ(contacts(5), "0/5/0/I J/i@x.com");
}

TEST_F(UnitMoveTest, AMissingOrUnreadableUnitIsLeftAlone) {
  EXPECT_EQ(move(99), 0);
  vantor::test::LogCapture log;
  // A notice flag that is no number makes the read fail.
  sql("ALTER TABLE tblusuarios ADD COLUMN email_aviso_sistema text;"
      "INSERT INTO tblusuarios (id, tipo, nome, telefone, email_aviso_sistema) VALUES "
      "(1, 4, 'A', '9111', 'sim')");
  EXPECT_EQ(move(1), 0);
  EXPECT_EQ(contacts(1), "");
  EXPECT_EQ(value("SELECT telefone FROM tblusuarios WHERE id=1"), "9111");
  EXPECT_TRUE(log.contains("clienteid: 7 tblusuarios_veic_contatos: unidade 1 nao lida",
                           spdlog::level::err))
      << log.text();
}

// A refused contact ends the process before anything is emptied; a refused
// vehicle medium takes the emptying with it (one request). The runs after
// each add only what is missing.
TEST_F(UnitMoveTest, AFailurePartWayEmptiesNothingNotCarriedAndARunAfterItAddsNothingTwice) {
  sql("INSERT INTO tblusuarios (id, tipo, nome, sobrenome, veic_marca, veic_modelo, veic_cor, "
      "veic_placa, telefone, email) VALUES "
      "(1, 4, 'Ana', 'Lima', 'Fiat', 'Uno', 'Azul', 'ABC1234', '987654321', 'ana@x.com');"
      "CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF TG_TABLE_NAME = 'tblmidias' OR NEW.tipo = 5 THEN RAISE EXCEPTION 'gravacao recusada'; "
      "END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER recusa BEFORE INSERT ON contatos FOR EACH ROW EXECUTE PROCEDURE recusa()");
  const std::string untouched = "Fiat,Uno,Azul,ABC1234|987654321|ana@x.com";

  std::string output;
  EXPECT_EQ(moveInChild(1, &output), 255) << output;
  EXPECT_NE(output.find("clienteid: 7 tblusuarios_veic_contatos: unidade 1: "), std::string::npos)
      << output;
  EXPECT_NE(output.find("gravacao recusada"), std::string::npos) << output;
  EXPECT_EQ(contacts(1), "0/3/0/Ana Lima/987654321");
  EXPECT_EQ(media(1), "");
  EXPECT_EQ(unitColumns(1), untouched);

  sql("DROP TRIGGER recusa ON contatos;"
      "CREATE TRIGGER recusa BEFORE INSERT ON tblmidias FOR EACH ROW EXECUTE PROCEDURE recusa()");
  EXPECT_EQ(moveInChild(1, &output), 255) << output;
  EXPECT_EQ(contacts(1), "0/3/0/Ana Lima/987654321 | 0/5/0/Ana Lima/ana@x.com");
  EXPECT_EQ(media(1), "");
  EXPECT_EQ(unitColumns(1), untouched);

  sql("DROP TRIGGER recusa ON tblmidias");
  EXPECT_EQ(moveInChild(1, &output), 0) << output;
  EXPECT_EQ(contacts(1), "0/3/0/Ana Lima/987654321 | 0/5/0/Ana Lima/ana@x.com");
  EXPECT_EQ(media(1), "255/2/Fiat,Uno,Azul,ABC1234");
  EXPECT_EQ(unitColumns(1), ",,,||");
}

class UnitMoveChild : public ::testing::Test {};

TEST_F(UnitMoveChild, DISABLED_Body) {
  const char* conn = std::getenv(kChildConn);
  const char* unit = std::getenv(kChildUnit);
  ASSERT_NE(conn, nullptr) << "run by UnitMoveTest";
  ASSERT_NE(unit, nullptr);
  // The log on standard error, where the test reads why the move stopped.
  vantor::log::setLogger(std::make_shared<spdlog::logger>(
      "unit-move-child", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
  ZAVT::zavt_vantor config(kMoveClientId, false);
  cBD bd(conn, "UnitMoveChild");
  EXPECT_EQ(tblusuarios_veic_contatos(config, &bd, static_cast<unsigned int>(std::atoi(unit))), 0);
}

}  // namespace

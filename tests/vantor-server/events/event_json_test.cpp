// The JSON road of access events: each event object stored once, with the
// object kept byte for byte in its metadata row; an object the road cannot
// store is refused with 7 and the array goes on.
#include <gtest/gtest.h>

#include <string>

#include "support/history_envelope.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/u_string.h"

namespace {

using nlohmann::json;
using vantor::test::EventTest;

// An entry (type 11) of Ana with her card (1234) through `module`.
json anaEvent(const std::string& module = "Catraca 1") {
  return {{"uidc", 4},
          {"midc", 20},
          {"tipo", 11},
          {"id_controlador", 3},
          {"date", "2024-04-01 10:00:00"},
          {"descricao_acao", "Portaria Norte"},
          {"nome_modulo", module},
          {"midia_tipo_descricao", "Cartão"},
          {"midia_descricao", "Cartão mpid=12 mveicid=7"},
          {"md5mod", "md5abc"},
          {"user",
           {{"nomec", "Ana Silva"},
            {"nome", "Ana"},
            {"sobrenome", "Silva"},
            {"cargo", "Analista"},
            {"depto", "TI"},
            {"localidade", "Sede"},
            {"divisao", "Norte"}}},
          {"midia", {{"ns32_0", 1234}, {"ns32_1", 0}, {"tipo", 1}}}};
}

class EventJson : public EventTest {
 protected:
  void addAnaAndHerCard() {
    sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (5, 'Ana', 5, '1')");
    sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc, nome) "
        "VALUES (30, 5, 1, 0, 1234, 21, '1', 'Cartão da Ana')");
  }
  int saveAll(const json& events) {
    json file = vantor::test::jsonEventsFile(events);
    return server_->VANTOR_EVENTO_Save(pass_.get(), file);
  }
};

TEST_F(EventJson, AnEventIsStoredOnceWithItsObjectByteForByte) {
  addAnaAndHerCard();
  ASSERT_EQ(saveAll(json::array({anaEvent()})), 0);
  ASSERT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT concat_ws('|', id_controlador, tipo, datahora, modulo, localvantor, "
                  "midia_tipo_desc, nomecontrolador, nome, sobrenome, cargo, depto, divisao, "
                  "localidade, id_user_bd, id_midia_bd, midia_tipo, midia_ns32_0, midia_ns32_1, "
                  "md5mod, visita_id, m_nome) FROM tblvantors"),
            "3|11|2024-04-01 10:00:00|Catraca 1|Portaria Norte|Cartão|Ana Silva|Ana|Silva|"
            "Analista|TI|Norte|Sede|5|30|1|1234|0|md5abc|0|Cartão da Ana");
  EXPECT_EQ(value("SELECT concat_ws('|', data_version, mpid, mveicid, has_json) FROM "
                  "tblvantorsm"),
            "20230523|12|7|1");
  // Members in name order, no blanks, UTF-8 as it is.
  EXPECT_EQ(value("SELECT metajson FROM tblvantorsm"),
            R"({"date":"2024-04-01 10:00:00","descricao_acao":"Portaria Norte",)"
            R"("id_controlador":3,"md5mod":"md5abc","midc":20,"midia":{"ns32_0":1234,)"
            R"("ns32_1":0,"tipo":1},"midia_descricao":"Cartão mpid=12 mveicid=7",)"
            R"("midia_tipo_descricao":"Cartão","nome_modulo":"Catraca 1","tipo":11,"uidc":4,)"
            R"("user":{"cargo":"Analista","depto":"TI","divisao":"Norte","localidade":"Sede",)"
            R"("nome":"Ana","nomec":"Ana Silva","sobrenome":"Silva"}})");

  vantor::test::LogCapture log;
  EXPECT_EQ(saveAll(json::array({anaEvent()})), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(log.contains("JA ESTA REGISTRADO: regid: "));
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "1");
}

// The object is kept as it came, single quotes included, and so are the
// controller's and the person's names in the row; the row's other texts
// have blanks for their single quotes. A module name of 50 characters is
// stored whole, and the same object saved again finds its row, as does
// the same event once stored with its controller name blanked.
TEST_F(EventJson, TextsAreKeptAsTheObjectGivesThem) {
  addAnaAndHerCard();
  const std::string module = "Catraca d'Água " + std::string(35, 'x');
  ASSERT_EQ(u_string(module).charCount(), 50u);
  json event = anaEvent(module);
  event["descricao_acao"] = "Portaria d'Oeste";
  event["user"]["nome"] = "D'Ávila";
  event["user"]["sobrenome"] = "O'Neil";
  event["user"]["nomec"] = "Ctrl 'Q'";
  ASSERT_EQ(saveAll(json::array({event})), 0);
  EXPECT_EQ(value("SELECT metajson FROM tblvantorsm"), event.dump());
  EXPECT_EQ(value("SELECT concat_ws('|', modulo, localvantor, nome, sobrenome, nomecontrolador) "
                  "FROM tblvantors"),
            "Catraca d Água " + std::string(35, 'x') + "|Portaria d Oeste|D'Ávila|O'Neil|Ctrl 'Q'");
  ASSERT_EQ(saveAll(json::array({event})), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "1");

  sql("UPDATE tblvantors SET nomecontrolador='Ctrl  Q '");
  ASSERT_EQ(saveAll(json::array({event})), 0);
  EXPECT_EQ(events(), 1);
}

TEST_F(EventJson, ObjectsTheRoadCannotStoreAreRefusedAndTheArrayGoesOn) {
  json noUser = anaEvent("Catraca 2");
  noUser.erase("uidc");
  json badDate = anaEvent("Catraca 3");
  badDate["date"] = "2024-02-30 10:00:00";
  json textDate = anaEvent("Catraca 4");
  textDate["date"] = "ontem";
  vantor::test::LogCapture log;
  EXPECT_EQ(saveAll({anaEvent("Catraca 1"), noUser, badDate, textDate, anaEvent("Catraca 5")}), 0);
  EXPECT_EQ(value("SELECT string_agg(modulo, ',' ORDER BY modulo) FROM tblvantors"),
            "Catraca 1,Catraca 5");
  EXPECT_TRUE(log.contains("uidc nao informado"));
  EXPECT_EQ(log.count("DATA INVALIDA"), 2u);
  // The last object decides the result; an empty array stores nothing.
  EXPECT_EQ(saveAll({anaEvent("Catraca 6"), badDate}), 7);
  EXPECT_EQ(saveAll(json::array()), 0);
  json notAFile = {{"data", "x"}};
  EXPECT_EQ(server_->VANTOR_EVENTO_Save(pass_.get(), notAFile), 0);
  EXPECT_EQ(events(), 3);
}

// Numbers of 2^31 and above keep their 32-bit pattern in the integer
// columns; the duplicate check compares the event's own values, so a
// facial event stored with its low word as credential id is found again.
TEST_F(EventJson, CardNumbersKeepTheirPatternAndAFacialEventIsStoredOnce) {
  json big = anaEvent("Catraca 1");
  big["midia"] = {{"ns32_0", 4294967295u}, {"ns32_1", 2147483648u}, {"tipo", 1}};
  json facial = anaEvent("Face 1");
  facial["midia"] = {{"ns32_0", 9001}, {"ns32_1", 0}, {"tipo", 16}};
  ASSERT_EQ(saveAll({big, facial}), 0);
  ASSERT_EQ(saveAll({big, facial}), 0);
  EXPECT_EQ(value("SELECT string_agg(concat_ws('|', modulo, midia_ns32_0, midia_ns32_1, "
                  "id_midia_bd), ',' ORDER BY modulo) FROM tblvantors"),
            "Catraca 1|-1|-2147483648|0,Face 1|9001|0|9001");
}

// An event stored by the CSV road gets the JSON object when it arrives as
// JSON; the person id comes from the description when "mpid" is absent.
TEST_F(EventJson, AnEventStoredFromItsCsvLineGetsItsObject) {
  json event = anaEvent("Leitor 1");
  event.erase("mpid");
  event["id_controlador"] = 0;
  event["date"] = "2023-05-24 13:45:00";
  event["user"]["nomec"] = "Ana Silva";
  ASSERT_EQ(saveAll(json::array({event})), 0);
  sql("UPDATE tblvantorsm SET has_json=0, metajson=NULL, has_csv=1, metacsv='linha', mpid=0");
  ASSERT_EQ(saveAll(json::array({event})), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT concat_ws('|', has_csv, has_json, mpid, mveicid, metacsv, "
                  "metajson IS NOT NULL) FROM tblvantorsm"),
            "1|1|12|7|linha|t");
}

// A JSON events file in Latin-1 (not UTF-8) is read as Latin-1: the accents
// reach the rows.
TEST_F(EventJson, AnEventsFileInLatin1KeepsItsAccents) {
  json event = anaEvent("Catraca Conceição");
  event["user"]["nome"] = "José";
  std::string latin1;
  ASSERT_TRUE(Utf8ToLatin1(vantor::test::jsonEventsFile(json::array({event})).dump(), latin1));
  const std::string path = vantor::test::freshDir("event-json-latin1") + "/events.CSV";
  ASSERT_TRUE(vantor::test::writeTextFile(path, latin1));
  EXPECT_EQ(server_->SincHistorico_Process_Master_UploadedData_Process_JSON(pass_.get(), path,
                                                                            "x.json"),
            0);
  EXPECT_EQ(value("SELECT nome || '|' || modulo FROM tblvantors"), "José|Catraca Conceição");
  EXPECT_EQ(value("SELECT metajson::text LIKE '%\"nome\":\"José\"%' FROM tblvantorsm"), "t");
}

// A database failure in the third of five objects stops the array there.
TEST_F(EventJson, ADatabaseFailureStopsTheArray) {
  sql("CREATE FUNCTION refuse_3() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.modulo = 'Catraca 3' THEN RAISE EXCEPTION 'recusado'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_3 BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_3()");
  json all = json::array();
  for (int i = 1; i <= 5; ++i) all.push_back(anaEvent("Catraca " + std::to_string(i)));
  EXPECT_EQ(saveAll(all), 40);
  EXPECT_EQ(value("SELECT string_agg(modulo, ',' ORDER BY modulo) FROM tblvantors"),
            "Catraca 1,Catraca 2");
}

}  // namespace

// Storage of access events: each event once with its metadata row, whatever
// happens between two reads of the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_storage.h"
#include "vantor-server/events/event_write_ahead.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/u_string.h"

namespace {

using vantor::test::csvLine;
using vantor::test::EventTest;
using vantor::test::personBlock;

// The example line: an entry (type 11) by Ana's card through reader 1, with
// the hub's numbers of the card (20) and of Ana (4).
std::vector<std::string> exampleFields(const std::string& module = "Leitor 1") {
  return {"11",
          "\"2023-05-24 13:45:00\"",
          "0",
          "0",
          "\"" + personBlock({"Ana", "Silva", "Analista", "TI", "Norte", "Sede", "Fiat", "Uno",
                              "Azul", "ABC1D23", "", "123", "555"}) + "\"",
          "x",
          "\"Cartão mpid=12 mveicid=7\"",
          "\"" + module + "\"",
          "\"Portaria Norte\"",
          "\"Cartão\"",
          "aux",
          "1",
          "0",
          "1234",
          "20",
          "4",
          "md5abc"};
}

class EventStorage : public EventTest {
 protected:
  // Ana (hub number 4) with her card (hub number 20, 1234 in clear).
  void addAnaAndHerCard() {
    sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (5, 'Ana', 5, '1')");
    sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc, nome, "
        "veic_marca) VALUES (30, 5, 1, 0, 1234, 21, '1', 'Cartão da Ana', 'Fiat')");
  }
  std::string metadata(const std::string& eventId) {
    return value("SELECT concat_ws('|', data_version, mpid, mveicid, has_csv) FROM tblvantorsm "
                 "WHERE aid=" + eventId);
  }
};

TEST_F(EventStorage, AnEventIsStoredOnceWithItsMetadata) {
  addAnaAndHerCard();
  const std::string line = csvLine(exampleFields());
  std::string changed;
  ASSERT_EQ(save(line, &changed), 0);

  std::string expectedCsv = line;
  std::replace(expectedCsv.begin(), expectedCsv.end(), '"', ' ');
  EXPECT_EQ(changed, expectedCsv) << "the caller's line has blanks for its quotes";
  ASSERT_EQ(events(), 1);
  const std::string id = value("SELECT id FROM tblvantors");
  EXPECT_EQ(value("SELECT concat_ws('|', id_controlador, tipo, datahora, modulo, localvantor, "
                  "midia_tipo_desc, nome, sobrenome, cargo, depto, divisao, localidade, "
                  "veic_marca, veic_modelo, veic_cor, veic_placa, doc, telefone, id_user_bd, "
                  "id_midia_bd, midia_tipo, midia_ns32_0, midia_ns32_1, md5mod, visita_id, "
                  "id_user_tblvantors, m_nome, m_veic_marca) FROM tblvantors"),
            "0|11|2023-05-24 13:45:00|Leitor 1|Portaria Norte|Cartão|Ana|Silva|Analista|TI|"
            "Norte|Sede|Fiat|Uno|Azul|ABC1D23|123|555|5|30|1|1234|0|md5abc|0|0|Cartão da Ana|"
            "Fiat");
  EXPECT_EQ(metadata(id), "20230523|12|7|1");
  EXPECT_EQ(value("SELECT metacsv FROM tblvantorsm"), expectedCsv);

  // Read again: recognised, nothing changes.
  vantor::test::LogCapture log;
  ASSERT_EQ(save(line), 0);
  EXPECT_TRUE(log.contains("JÁ EXISTE NO BD, IGNORANDO. regid: " + id));
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "1");
  EXPECT_EQ(value("SELECT metacsv FROM tblvantorsm"), expectedCsv);
}

// The kept line loses only its double quotes: its single quotes stay. The
// row's texts have blanks for them, and the line read again finds its row.
TEST_F(EventStorage, TheKeptLineKeepsItsSingleQuotes) {
  addAnaAndHerCard();
  const std::string line = csvLine(exampleFields("Leitor d'Água"));
  ASSERT_EQ(save(line), 0);
  std::string expectedCsv = line;
  std::replace(expectedCsv.begin(), expectedCsv.end(), '"', ' ');
  EXPECT_EQ(value("SELECT metacsv FROM tblvantorsm"), expectedCsv);
  EXPECT_EQ(value("SELECT modulo FROM tblvantors"), "Leitor d Água");
  ASSERT_EQ(save(line), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "1");
}

TEST_F(EventStorage, AStoredEventHasItsMetadataCompleted) {
  addAnaAndHerCard();
  const std::string line = csvLine(exampleFields());
  ASSERT_EQ(save(line), 0);
  const std::string id = value("SELECT id FROM tblvantors");

  // Metadata written by another road: no CSV line; its own person id stays.
  sql("UPDATE tblvantorsm SET has_csv=0, metacsv=NULL, mpid=99, mveicid=0");
  ASSERT_EQ(save(line), 0);
  EXPECT_EQ(metadata(id), "20230523|99|7|1");
  EXPECT_NE(value("SELECT metacsv FROM tblvantorsm"), "");

  // No metadata row at all: one is made for the stored event.
  sql("DELETE FROM tblvantorsm");
  ASSERT_EQ(save(line), 0);
  EXPECT_EQ(metadata(id), "20230523|12|7|1");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "1");
}

TEST_F(EventStorage, AFailedInsertKeepsTheLinesForASecondRunThatStoresEachOnce) {
  addAnaAndHerCard();
  sql("CREATE FUNCTION refuse_reader_3() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.modulo = 'Leitor 3' THEN RAISE EXCEPTION 'leitor 3 recusado'; END IF; "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_reader_3 BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_reader_3()");
  const std::vector<std::string> lines = {csvLine(exampleFields("Leitor 1")),
                                          csvLine(exampleFields("Leitor 2")),
                                          csvLine(exampleFields("Leitor 3"))};
  vantor::test::LogCapture log;
  EXPECT_EQ(save(lines[0]), 0);
  EXPECT_EQ(save(lines[1]), 0);
  EXPECT_EQ(save(lines[2]), 40);
  EXPECT_TRUE(log.contains("leitor 3 recusado"));
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "2") << "nothing half-written";

  sql("DROP TRIGGER refuse_reader_3 ON tblvantors");
  for (const std::string& l : lines) EXPECT_EQ(save(l), 0);
  EXPECT_EQ(value("SELECT string_agg(modulo || ':' || n, ',' ORDER BY modulo) FROM (SELECT "
                  "modulo, count(*) AS n FROM tblvantors GROUP BY modulo) c"),
            "Leitor 1:1,Leitor 2:1,Leitor 3:1");
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "3");
}

// The side effects go with the event's rows: a refused event or a failed
// side effect leaves neither the credential's presence nor the occupancy
// changed, and the event done again later does all of it once.
TEST_F(EventStorage, AnEventNotStoredLeavesNoSideEffectBehind) {
  addAnaAndHerCard();
  const std::string line = csvLine(exampleFields());
  const auto sideEffects = [&] {
    return value("SELECT concat_ws('|', (SELECT coalesce(status, 0) || ' ' || "
                 "coalesce(data_status::text, '-') FROM tblmidias WHERE id=30), "
                 "(SELECT count(*) FROM tbllotacao WHERE mid=30))");
  };
  sql("CREATE FUNCTION refuse_event() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'valor recusado' USING ERRCODE = '22023'; END $$;"
      "CREATE TRIGGER refuse_event BEFORE INSERT ON tblvantors FOR EACH ROW "
      "EXECUTE FUNCTION refuse_event();"
      "CREATE FUNCTION refuse_occupancy() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'lotacao fora'; END $$;");
  vantor::test::LogCapture log;
  EXPECT_EQ(save(line), kEventRefused);
  EXPECT_TRUE(log.contains("valor recusado"));
  EXPECT_EQ(sideEffects(), "0 -|0");
  EXPECT_EQ(events(), 0);

  sql("DROP TRIGGER refuse_event ON tblvantors;"
      "CREATE TRIGGER refuse_occupancy BEFORE INSERT ON tbllotacao FOR EACH ROW "
      "EXECUTE FUNCTION refuse_occupancy()");
  EXPECT_EQ(save(line), 40);
  EXPECT_TRUE(log.contains("tbllotacao: ") && log.contains("lotacao fora"));
  EXPECT_EQ(sideEffects(), "0 -|0");
  EXPECT_EQ(events(), 0);

  sql("DROP TRIGGER refuse_occupancy ON tbllotacao");
  EXPECT_EQ(save(line), 0);
  EXPECT_EQ(sideEffects(), "11 2023-05-24 13:45:00|1");
  EXPECT_EQ(save(line), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT count(*) FROM tbllotacao"), "1");
}

// Writes one save sent are read with the next save's first look-ups, in
// one round trip. Once read, the occupancy lock they held is free and what
// became of them is told apart from the look-ups: a held write that fails
// is the held event's (refused or failed); a look-up that fails is the
// look-up's own, and the held writes stand.
TEST_F(EventStorage, HeldWritesGoWithTheNextLookUpsAndTheirOutcomesStayApart) {
  sql("CREATE TABLE held_rows (n integer)");
  struct Case {
    const char* write;
    const char* lookup;
    int heldResult;
    const char* heldReason;  // a part of the held event's reason
    bool lookupRan;
    const char* rows;        // held_rows afterwards
  };
  const Case cases[] = {
      {"INSERT INTO held_rows (n) VALUES (1)", "SELECT 7", 0, "", true, "1"},
      {"INSERT INTO held_rows (n) VALUES (2)", "SELECT 1/0", 0, "", false, "2"},
      {"INSERT INTO held_rows (n) VALUES ('dois')", "SELECT 7", kEventRefused,
       "EVENTO RECUSADO PELO BANCO DE DADOS (22P02)", true, ""},
      {"INSERT INTO missing_rows (n) VALUES (3)", "SELECT 7", kEventDatabaseFailure,
       "ERRO: (42P01)", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write) + " / " + c.lookup);
    sql("TRUNCATE held_rows");
    EventWriteAhead ahead;
    EventStore store(*server_, pass_.get(), {"has_csv", "metacsv", "linha", {}}, nullptr, &ahead);
    ahead.held.emplace();
    ASSERT_EQ(store.db().sendPipeline({cBD::WriteCall(c.write)}, &ahead.held->sent), -1);
    std::vector<vantor::db::PgResult> results;
    const int failed = store.execLookups({{"", c.lookup, {}}}, &results);

    EXPECT_FALSE(ahead.held.has_value());
    ASSERT_TRUE(ahead.sent.has_value());
    EXPECT_EQ(ahead.sent->result, c.heldResult);
    EXPECT_NE(ahead.sent->reason.find(c.heldReason), std::string::npos) << ahead.sent->reason;
    if (c.lookupRan) {
      ASSERT_EQ(failed, -1);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_STREQ(PQgetvalue(results[0].get(), 0, 0), "7");
    } else {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(store.db().LastSqlState(), "22012");
    }
    EXPECT_EQ(value("SELECT coalesce(string_agg(n::text, ','), '') FROM held_rows"), c.rows);
  }
}

TEST_F(EventStorage, ALineReadAgainAfterItsCardWasReissuedAddsNoRow) {
  addAnaAndHerCard();
  const std::string line = csvLine(exampleFields());
  ASSERT_EQ(save(line), 0);
  // Between two reads of the file: the card is re-issued (a new row with its
  // numbers and hub number) and Ana's hub number goes to another user.
  sql("UPDATE tblmidias SET sinc='D', id_controladora=0 WHERE id=30");
  sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_1, ns32_0, id_controladora, sinc) VALUES "
      "(31, 5, 1, 0, 1234, 21, '1')");
  sql("UPDATE tblusuarios SET id_controladora=0 WHERE id=5");
  sql("INSERT INTO tblusuarios (id, nome, id_controladora, sinc) VALUES (6, 'Bia', 5, '1')");

  ASSERT_EQ(save(line), 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(value("SELECT id_user_bd || '|' || id_midia_bd FROM tblvantors"), "5|30");
}

TEST_F(EventStorage, AnEventFindsACardTheSynchronisationPassEncoded) {
  sql("INSERT INTO tblmidias (id, tipo, ns32_1, ns32_0, sinc, nome) VALUES "
      "(40, 1, 0, 3000000000, '0', 'Cartão 40')");
  NsCripto(server_.get());
  ASSERT_EQ(value("SELECT ns32_0 || '|' || (ns32_0c IS NOT NULL) FROM tblmidias"), "0|true")
      << "the pass keeps only the encoded words";
  unsigned id = 0;
  ASSERT_EQ(VANTOR_MIDIA_Existe_DB(*server_->config, id, 0, 3000000000u, 1), 0);
  EXPECT_EQ(id, 40u);

  // A 13-field line: type, high word, low word.
  std::vector<std::string> f(13);
  f[0] = "11";
  f[1] = "2023-05-24 13:45:00";
  f[4] = personBlock({"Ana"});
  f[5] = "Leitor 1";
  f[9] = "1";
  f[10] = "0";
  f[11] = "3000000000";
  ASSERT_EQ(save(csvLine(f)), 0);
  EXPECT_EQ(value("SELECT id_midia_bd || '|' || m_nome FROM tblvantors"), "40|Cartão 40");
}

TEST_F(EventStorage, AfterThePassConnectionBreaksEverySaveFailsUntilTheNextPass) {
  addAnaAndHerCard();
  const int pid = pass_->BD_ExecCountQuery("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  sql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  EXPECT_EQ(save(csvLine(exampleFields("Leitor 1"))), 40);
  EXPECT_EQ(save(csvLine(exampleFields("Leitor 2"))), 40);
  EXPECT_EQ(events(), 0);

  // The next pass opens its own connection.
  pass_ = std::make_unique<cBD>(db_->c_str(), "NextPass");
  EXPECT_EQ(save(csvLine(exampleFields("Leitor 1"))), 0);
  EXPECT_EQ(events(), 1);
}

TEST_F(EventStorage, ASaveWithoutAPassConnectionOpensItsOwn) {
  addAnaAndHerCard();
  std::string latin1;
  ASSERT_TRUE(Utf8ToLatin1(csvLine(exampleFields()), latin1));
  std::vector<char> line(latin1.begin(), latin1.end());
  line.push_back('\0');
  EXPECT_EQ(server_->VANTOR_EVENTO_Save(nullptr, line.data(), 3, nullptr), 0);
  EXPECT_EQ(value("SELECT id_controlador || '|' || id_midia_bd FROM tblvantors"), "3|30");
}

}  // namespace

// The contacts migration against the test PostgreSQL: phones and e-mails of
// units and of the media of persons become contacts, media contacts go to
// their persons, orphans are deleted, and the driver runs it all, on its own
// connections or on a lent one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

const char* const kCreator = "SISTEMA: MIGRA??O AUTOM?TICA PARA TABELA CONTATOS";

// An SQL literal of a test text, or NULL.
std::string lit(const char* text) {
  if (text == nullptr) return "NULL";
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) out += *p == '\'' ? std::string("''") : std::string(1, *p);
  return out + "'";
}

// The rows of a test, as statements handed to sql() together: each
// connection a test opens costs a TLS handshake.
std::string unit(int id, const char* nome, const char* sobrenome, const char* telefone,
                 const char* email) {
  return "INSERT INTO tblusuarios (id, tipo, nome, sobrenome, telefone, email) VALUES (" +
         std::to_string(id) + ",4," + lit(nome) + "," + lit(sobrenome) + "," + lit(telefone) +
         "," + lit(email) + ");";
}
std::string medium(int id, int unitId, const char* nome, const char* telefone, const char* email,
                   int tipocadastro = 1, const char* mpid = "0") {
  return "INSERT INTO tblmidias (id, user_id, tipo, nome, telefone, email, tipocadastro, mpid) "
         "VALUES (" +
         std::to_string(id) + "," + std::to_string(unitId) + ",255," + lit(nome) + "," +
         lit(telefone) + "," + lit(email) + "," + std::to_string(tipocadastro) + "," + mpid + ");";
}
std::string contact(int vid, int vtipo, int tipo, const char* nome, const char* contato) {
  return "INSERT INTO contatos (vid, vtipo, tipo, nome, contato) VALUES (" + std::to_string(vid) +
         "," + std::to_string(vtipo) + "," + std::to_string(tipo) + "," + lit(nome) + "," +
         lit(contato) + ");";
}

// Every contact as "vid/vtipo/tipo/nome/contato", by owner and then in the
// order they were inserted.
constexpr const char* kContactsQuery =
    "SELECT COALESCE(string_agg(vid||'/'||vtipo||'/'||tipo||'/'||COALESCE(nome,'null')||'/'||"
    "COALESCE(contato,'null'), ' | ' ORDER BY vid, id), '') FROM contatos";

class ContactsMigrationTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override { start(PgContent::kTemplate); }

  std::string contacts() { return value(kContactsQuery); }
  // "id:telefone/email" of every row of `table` ("null" for NULL), by id.
  std::string columnsOf(const char* table) {
    return value(std::string("SELECT string_agg(id||':'||COALESCE(telefone,'null')||'/'||"
                             "COALESCE(email,'null'), ' ' ORDER BY id) FROM ") +
                 table);
  }
  int count(const std::string& where) {
    return std::stoi(value("SELECT COUNT(*) FROM contatos WHERE " + where));
  }

  // Pauses (between batches, after a failure) take no real time.
  vantor::test::ManualClock clock_;
};

// The unit move over a table of units: what each unit's columns become, and
// that both columns are emptied whatever became of them.
TEST_F(ContactsMigrationTest, UnitPhonesAndEmailsBecomeUnitContacts) {
  sql(unit(1, "Ana", "Lima", "(11) 9.876-5432", nullptr) +
      unit(2, "Bia", "Souza", "   ", " Bia@Mail.COM ") +  // blanks: no phone contact
      unit(3, "D'Avila", "Neto", "11 2222-3333", "x'); DELETE FROM contatos; --") +
      unit(4, "Conceição", "Dias", "---", nullptr) +  // tested before the punctuation goes
      unit(5, "Eva", nullptr, "999", nullptr) +       // a null surname: no name
      unit(6, "ana", "lima", nullptr, "ana@x.com") +  // already a contact of the unit
      unit(7, "Caio", "Reis", nullptr, nullptr) +     // nothing to move
      contact(6, 0, 5, "ANA LIMA", "ana@x.com") +
      contact(99, 3, 3, "OUTRO", "123"));  // another owner kind: never looked at
  StatusJournal journal(*server_);

  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblUsuarios(), 0);

  EXPECT_EQ(contacts(),
            "1/0/3/ANA LIMA/1198765432 | "
            "2/0/5/BIA SOUZA/bia@mail.com | "
            "3/0/3/D AVILA NETO/1122223333 | 3/0/5/D AVILA NETO/x ); delete from contatos; -- | "
            "4/0/3/CONCEIÇÃO DIAS/ | "
            "5/0/3//999 | "
            "6/0/5/ANA LIMA/ana@x.com | 99/3/3/OUTRO/123");
  EXPECT_EQ(columnsOf("tblusuarios"), "1:/ 2:/ 3:/ 4:/ 5:/ 6:/ 7:null/null");
  // Every inserted contact: the one creator text and the time of its insertion.
  EXPECT_EQ(value("SELECT string_agg(DISTINCT criado_por, ',') || ' ' || bool_and(criado_em ~ "
                  "'^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$') FROM contatos WHERE id>2"),
            std::string(kCreator) + " true");

  // The opening record, then one per batch (one with units, the last
  // empty), each with the batch reader's error: none.
  std::vector<int> lines;
  for (const auto& w : journal.writes()) lines.push_back(w.line());
  EXPECT_EQ(lines, (std::vector<int>{1540, 1595, 1595}));
  EXPECT_EQ(server_->task.Get("ret"), 3);
  EXPECT_EQ(server_->task.Get("desc"), "Verificando contatos das unidades [1589]");
  EXPECT_EQ(server_->task.Get("err"), "");

  // Columns filled again with what is already a contact, which the first
  // move stored with its apostrophes as blanks: no second contact.
  const std::string before = contacts();
  sql("UPDATE tblusuarios SET telefone='11 2222-3333', email='X''); DELETE FROM contatos; --' "
      "WHERE id=3; UPDATE tblusuarios SET telefone='(11) 98765432' WHERE id=1");
  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblUsuarios(), 0);
  EXPECT_EQ(contacts(), before);
  EXPECT_EQ(columnsOf("tblusuarios"), "1:/ 2:/ 3:/ 4:/ 5:/ 6:/ 7:null/null");
}

// On a lent connection, which the move never closes between units.
TEST_F(ContactsMigrationTest, UnitsAreMovedInBatchesOfTwentyInTheOrderOfTheirIds) {
  std::string units;
  for (int id = 1; id <= 21; ++id)
    units += unit(id, "U", std::to_string(id).c_str(), std::to_string(id).c_str(), nullptr);
  sql(units);
  StatusJournal journal(*server_);
  cBD lender(conn().c_str(), "ContactsMigrationTest");

  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblUsuarios(&lender), 0);
  EXPECT_EQ(value("SELECT COUNT(*) || ' ' || bool_and(vid::text = contato AND "
                  "vid = id - (SELECT MIN(id) FROM contatos) + 1) FROM contatos"),
            "21 true");
  size_t batches = 0;
  for (const auto& w : journal.writes()) batches += w.line() == 1595;
  EXPECT_EQ(batches, 3u);  // 20 units, 1 unit, none
}

// Media of persons: the name groups of a unit, the owner of a group's
// contacts, and what stays untouched.
TEST_F(ContactsMigrationTest, MediaOfOnePersonGiveTheirContactsToTheFirstOfThem) {
  sql(
      // One person under three spellings: two media with the same phone, one
      // with another phone, and an e-mail in mixed case.
      medium(11, 1, "Conceição ", "(11) 9999-0000", nullptr) +
      medium(12, 1, " conceicao", "(11) 9999-0000", "C@X.com") +
      medium(13, 1, "CONCEIÇÃO", "(11) 8888-0000", nullptr) +
      medium(14, 1, "Ana", "123", "a@x.com", 2) +   // a car: never touched
      medium(15, 1, "D'Ávila", nullptr, "d@x.com") +  // e-mail only
      medium(21, 2, "Conceição", "777", nullptr));    // the same name in another unit

  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblMedias(), 0);

  EXPECT_EQ(contacts(),
            "11/1/3/CONCEICAO/(11) 9999-0000 | 11/1/5/CONCEICAO/c@x.com | "
            "11/1/3/CONCEICAO/(11) 8888-0000 | 15/1/5/D AVILA/d@x.com | "
            "21/1/3/CONCEICAO/777");
  EXPECT_EQ(columnsOf("tblmidias"), "11:/null 12:/ 13:/null 14:123/a@x.com 15:null/ 21:/null");
  EXPECT_EQ(value("SELECT string_agg(DISTINCT criado_por, ',') FROM contatos"), kCreator);
  EXPECT_EQ(server_->task.Get("line"), 1768);
  EXPECT_EQ(server_->task.Get("desc"), "Verificando contatos de m\uFFFDdias");

  // Filled again with what the contacts hold: the e-mail of the name with
  // an apostrophe (in other letter case), the phone of the group's owner.
  const std::string before = contacts();
  sql("UPDATE tblmidias SET email='D@x.com' WHERE id=15;"
      "UPDATE tblmidias SET telefone='(11) 9999-0000' WHERE id=11");
  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblMedias(), 0);
  EXPECT_EQ(contacts(), before);
  EXPECT_EQ(columnsOf("tblmidias"), "11:/null 12:/ 13:/null 14:123/a@x.com 15:null/ 21:/null");
}

// A medium whose phone is blanks keeps its column, so its unit comes back in
// the next batch: the move ends there instead of meeting it forever.
TEST_F(ContactsMigrationTest, AUnitMetTwiceEndsTheMoveInsteadOfLooping) {
  sql(medium(11, 1, "Ana", "   ", nullptr) + medium(21, 2, "Bia", "555", nullptr) +
      contact(5000, 1, 3, "ORFAO", "1"));
  LogCapture log;

  EXPECT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromTblMedias(), 40);
  EXPECT_EQ(contacts(), "21/1/3/BIA/555 | 5000/1/3/ORFAO/1");
  EXPECT_EQ(columnsOf("tblmidias"), "11:   /null 21:/null");
  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_EQ(server_->task.Get("line"), 1843);
  EXPECT_EQ(server_->task.Get("err").get<std::string>().rfind("ERRO DE LOGICA: a unidade 1 ", 0),
            0u);
  EXPECT_EQ(log.count("ERRO DE LOGICA", spdlog::level::err), 1u);

  // The driver stops at the move on every run, and the error is logged
  // once.
  EXPECT_EQ(server_->VANTOR_CheckTable_contacts(), 1);
  EXPECT_EQ(count("vid=5000"), 1);  // the orphan removal did not run
  EXPECT_EQ(log.count("ERRO DE LOGICA", spdlog::level::err), 1u);
  EXPECT_EQ(log.count("ERRO DE LOGICA", spdlog::level::debug), 1u);
}

TEST_F(ContactsMigrationTest, MediumContactsGoToThePersonOfTheirMedium) {
  sql(medium(31, 1, "P", nullptr, nullptr, 1, "7") + medium(32, 1, "P", nullptr, nullptr, 1, "7") +
      medium(33, 1, "P", nullptr, nullptr, 1, "7") + medium(34, 1, "Q", nullptr, nullptr, 1, "0") +
      medium(35, 1, "R", nullptr, nullptr, 1, "NULL") +
      medium(36, 1, "S", nullptr, nullptr, 1, "3000000000") +  // a person id past 32 bits
      contact(31, 1, 3, "P", "1") + contact(31, 1, 5, "P", "p@x.com") +
      contact(32, 1, 3, "P", "2") +
      contact(34, 1, 3, "Q", "3") +  // no person: stays a medium contact
      contact(35, 1, 3, "R", "4") +
      contact(31, 3, 3, "P", "5") +  // another owner kind: never handed over
      contact(36, 1, 3, "S", "6"));

  ASSERT_EQ(server_->VANTOR_CheckTable_contacts_MoveFromMediaToPerson(), 0);
  EXPECT_EQ(contacts(),
            "7/2/3/P/1 | 7/2/5/P/p@x.com | 7/2/3/P/2 | 31/3/3/P/5 | 34/1/3/Q/3 | 35/1/3/R/4 | "
            "3000000000/2/3/S/6");
  EXPECT_EQ(server_->task.Get("line"), 1449);
  EXPECT_EQ(server_->task.Get("desc"), "Contatos midia -> pessoa");
}

TEST_F(ContactsMigrationTest, OrphansGoFiftyOfEachOwnerKindPerRun) {
  std::string rows = unit(1, "U", "1", nullptr, nullptr) +
                     medium(31, 1, "P", nullptr, nullptr, 1, "7") +
                     "INSERT INTO tblpessoas (id, uid, nome) VALUES (77, 1, 'SEM MIDIAS');";
  for (int i = 0; i < 120; ++i) rows += contact(9000 + i, 0, 3, nullptr, "u");
  rows += contact(1, 0, 3, "U", "kept") +       // the unit exists
          contact(31, 1, 3, "P", "kept") +      // the medium exists
          contact(7, 2, 3, "P", "kept") +       // a medium holds the person
          contact(32, 1, 3, "X", "gone") +      // the medium was deleted
          contact(77, 2, 3, "X", "gone") +      // a person without media
          contact(9999, 3, 3, "X", "kept");     // another owner kind
  sql(rows);
  StatusJournal journal(*server_);

  // 120 unit orphans, one of a medium and one of a person; four kept.
  for (int left : {126 - 52, 126 - 102, 4}) {
    EXPECT_EQ(server_->VANTOR_CheckTable_contacts_RemoveOrphans(), 0);
    EXPECT_EQ(count("TRUE"), left);
  }
  EXPECT_EQ(value("SELECT string_agg(DISTINCT contato, ',') FROM contatos"), "kept");
  std::vector<std::string> expected;
  for (int run = 0; run < 3; ++run)
    for (const char* record : {"task:1379", "task:1393", "task:1408", "task:1423"})
      expected.push_back(record);
  EXPECT_EQ(journal.records(), expected);
  EXPECT_EQ(server_->task.Get("desc"), "Contatos unidade verificando orf\uFFFDos [1424]");
}

// The whole migration over one database: every step's records in order, and
// a second run changes nothing.
TEST_F(ContactsMigrationTest, TheDriverRunsTheFourStepsAndARerunChangesNothing) {
  sql(unit(1, "Ana", "Lima", "11 5555-0000", nullptr) +
      medium(31, 1, "Ana Lima", "11 5555-0000", "ana@x.com", 1, "7") +
      contact(4242, 0, 3, "X", "orphan"));
  StatusJournal journal(*server_);

  ASSERT_EQ(server_->VANTOR_CheckTable_contacts(), 0);
  EXPECT_EQ(contacts(),
            "1/0/3/ANA LIMA/1155550000 | 7/2/3/ANA LIMA/11 5555-0000 | 7/2/5/ANA LIMA/ana@x.com");
  EXPECT_EQ(journal.records(),
            (std::vector<std::string>{"task:1540", "task:1595", "task:1768", "task:1449",
                                      "task:1379", "task:1393", "task:1408", "task:1423"}));

  const std::string dump = vantor::test::dumpDatabase(conn());
  ASSERT_EQ(server_->VANTOR_CheckTable_contacts(), 0);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), dump);
  EXPECT_EQ(server_->task.Get("line"), 1423);
}

// A failing unit move stops the driver before the other steps; the failure
// is logged once while it lasts, and a run that passes says so.
TEST_F(ContactsMigrationTest, AFailingMoveStopsTheDriverUntilItPasses) {
  sql(unit(1, "Ana", "Lima", "1", nullptr) + contact(4242, 0, 3, "X", "orphan") +
      "ALTER TABLE tblusuarios RENAME COLUMN telefone TO telefone_antigo");
  LogCapture log;

  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(server_->VANTOR_CheckTable_contacts(), 1);
    EXPECT_EQ(server_->task.Get("ret"), 40);
    EXPECT_EQ(server_->task.Get("line"), 1607);
    EXPECT_EQ(server_->task.Get("desc"), "Verificando contatos de unidades [1595]");
    EXPECT_NE(server_->task.Get("err").get<std::string>().find("telefone"), std::string::npos);
    EXPECT_LT(server_->startupSteps.watchRetry.getSeconds(), 1);  // restarted by the failure
    EXPECT_EQ(count("vid=4242"), 1);                 // the orphan removal did not run
  }
  EXPECT_EQ(log.count("clienteid: 29 VANTOR_CheckTable_contacts: "
                      "VANTOR_CheckTable_contacts_MoveFromTblUsuarios: ",
                      spdlog::level::err),
            1u);

  sql("ALTER TABLE tblusuarios RENAME COLUMN telefone_antigo TO telefone");
  EXPECT_EQ(server_->VANTOR_CheckTable_contacts(), 0);
  EXPECT_EQ(contacts(), "1/0/3/ANA LIMA/1");
  EXPECT_TRUE(log.contains(
      "clienteid: 29 VANTOR_CheckTable_contacts: a migracao de contatos passou de novo",
      spdlog::level::info));
  EXPECT_FALSE(server_->outages.IsFailing("VANTOR_CheckTable_contacts"));
}

// With a lent connection every statement runs on it: the rows the driver
// makes on its own connections, inside the lender's transaction, and the
// connection stays open.
TEST_F(ContactsMigrationTest, ALentConnectionCarriesTheWorkAndStaysOpen) {
  const std::string rows = unit(1, "Ana", "Lima", "(11) 1", nullptr) +
                           medium(31, 1, "Bia", nullptr, "b@x.com", 1, "7") +
                           contact(4242, 0, 3, nullptr, "orphan");
  sql(rows);
  ASSERT_EQ(server_->VANTOR_CheckTable_contacts(), 0);
  const std::string own = contacts();
  EXPECT_EQ(own, "1/0/3/ANA LIMA/111 | 7/2/5/BIA/b@x.com");

  // The lender is another database, so the server's own is left alone.
  vantor::test::PgDatabase other("contacts_lender", PgContent::kTemplate);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(vantor::test::runSql(other.conn(), rows).ok);
  sql("DELETE FROM contatos; UPDATE tblusuarios SET telefone='2'");
  cBD lender(other.c_str(), "ContactsMigrationTest");
  ASSERT_EQ(lender.exec2("BEGIN"), 0) << lender.GetError();

  EXPECT_EQ(server_->VANTOR_CheckTable_contacts(&lender), 0);
  EXPECT_EQ(vantor::test::sqlValue(other.conn(), kContactsQuery), "4242/0/3/null/orphan");
  ASSERT_EQ(lender.exec2("COMMIT"), 0) << lender.GetError();
  EXPECT_EQ(vantor::test::sqlValue(other.conn(), kContactsQuery), own);
  EXPECT_EQ(lender.BD_ExecCountQuery("SELECT 42"), 42);
  EXPECT_EQ(contacts() + " " + columnsOf("tblusuarios"), " 1:2/");
}

}  // namespace

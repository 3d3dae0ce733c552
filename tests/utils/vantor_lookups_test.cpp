// The client library's lookups of owners and credentials: one table of rows
// and the id each lookup finds.
#include "utils/vantor_lookups.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "zavt/midia_cripto.h"
#include "zavt/settings.h"

namespace {

using vantor::test::PgDatabase;
using vantor::test::runSql;

// The result of MIDIA_Cripto is written as a signed 32-bit number, so one of 2^31 or more enters
// the SQL as a negative: 4294967295 would be written as -1.
std::string encoded(uint32_t value) {
  return std::to_string(static_cast<int32_t>(MIDIA_Cripto(value)));
}

// gtest builds a new fixture object for each test, so the fixed row ids used in one test cannot
// collide with those of another. config_ is a pointer because it can only be built once SetUp has
// stored the conninfo of the new database.
class VantorLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    vantor::Settings::instance().set("db_conninfo", db_.conn());
    config_ = std::make_unique<ZAVT::zavt_vantor>(1, true);
  }

  // A failed ASSERT leaves only this helper, not the test that called it: the test is marked
  // failed but runs on with its rows missing. The statement is printed with the error for that
  // reason.
  void sql(const std::string& text) {
    auto r = runSql(db_.conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }

  PgDatabase db_{"lookups"};
  // Declared after db_, so it is destroyed first, while the database object still exists.
  std::unique_ptr<ZAVT::zavt_vantor> config_;
};

TEST_F(VantorLookups, HubNumbersAndCredentialNumbersToDatabaseIds) {
  sql("INSERT INTO tblusuarios (id, id_controladora, sinc) VALUES "
      "(1, 5, '1'), (2, 5, 'D'),"   // the live row before the newer deleted one
      "(3, 6, '2'),"                // only a row being removed: still found
      "(4, 7, '1'), (5, 7, '1')");  // two live rows: the newest
  // id, tipo, clear high/low, encoded high/low (NULL: not encoded yet), sinc, hub number
  sql("INSERT INTO tblmidias (id, tipo, ns32_1, ns32_0, ns32_1c, ns32_0c, sinc, "
      "id_controladora) VALUES "
      "(10, 1, 0, 1234, NULL, NULL, '0', 21),"
      "(11, 1, 0, 0, " + encoded(7) + ", " + encoded(3000000000u) + ", '1', 22),"
      "(12, 1, 0, 0, " + encoded(0) + ", " + encoded(0) + ", '1', 0),"
      "(13, 4, 0, 1234, NULL, NULL, '1', 0),"
      "(14, 1, 0, 0, " + encoded(0) + ", " + encoded(555) + ", '1', 0),"
      "(15, 1, 0, 555, NULL, NULL, 'D', 0),"  // re-issued card: the old row is deleted
      "(16, 1, 0, 0, " + encoded(1) + ", " + encoded(1) + ", '6', 0),"
      "(17, 1, 1, 1, NULL, NULL, '1', 0)");    // the same card, written again in clear

  struct ByHub {
    const char* what;
    bool user;
    unsigned hubNumber;
    int result;
    // Zero in the rows that expect kLookupNotFound, since the variable passed in starts at zero.
    unsigned id;
  };
  const ByHub byHub[] = {
      {"live row before a deleted one", true, 5, 0, 1},
      {"a row being removed is still found", true, 6, 0, 3},
      {"newest of two live rows", true, 7, 0, 5},
      {"no user", true, 99, kLookupNotFound, 0},
      {"credential", false, 21, 0, 10},
      {"credential encoded since", false, 22, 0, 11},
      {"no credential", false, 99, kLookupNotFound, 0},
  };
  for (const ByHub& c : byHub) {
    unsigned id = 0;
    const int r = c.user ? VANTOR_USER_GetId(*config_, c.hubNumber, &id)
                         : VANTOR_MEDIA_GetId(*config_, c.hubNumber, &id);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
  }

  struct ByNumbers {
    const char* what;
    unsigned high, low, type;
    unsigned id;
  };
  // Rows 11, 12, 14 and 16 all hold 0,0 in their clear words, because their real words are the
  // encoded ones. A search for card 0,0 must therefore find row 12, whose encoded words are those
  // of zero; a match on clear words alone would also take the other three. For 0,555 the live row
  // 14 must win over row 15, which has the higher id but is deleted.
  const ByNumbers byNumbers[] = {
      {"clear words", 0, 1234, 1, 10},
      {"same words, other type", 0, 1234, 4, 13},
      {"encoded words above 2^31", 7, 3000000000u, 1, 11},
      {"a zero card only by its encoded words", 0, 0, 1, 12},
      {"re-issued card: the live row", 0, 555, 1, 14},
      {"live clear row before one being removed", 1, 1, 1, 17},
      {"no such type", 0, 1234, 9, 0},
      {"no such card", 0, 4321, 1, 0},
  };
  for (const ByNumbers& c : byNumbers) {
    // Starts at a value no row has, so the zero expected for an unknown card shows that the lookup
    // writes it itself.
    unsigned id = 99;
    // The return value tells only whether the query worked, so it is 0 for an unknown card too;
    // whether the card exists is told by the id.
    EXPECT_EQ(VANTOR_MIDIA_Existe_DB(*config_, id, c.high, c.low, c.type), 0) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(VANTOR_MIDIA_Existe(*config_, c.high, c.low, c.type), c.id) << c.what;
  }
}

TEST_F(VantorLookups, LoadFillsTheCredentialRecordOrLeavesItEmpty) {
  // The text columns hold different values, so a column loaded into the wrong field shows up, also
  // in the joined comparisons below, where the order of the parts counts.
  sql("INSERT INTO tblmidias (id, tipo, nome, animal, veic_marca, veic_modelo, veic_placa, "
      "veic_cor, descricao, tipo_desc, grupos, digitado, descricao_pc, tipocadastro, email, "
      "telefone, obs, foto_id, foto2_id) VALUES (20, 1, 'João', 'Rex', 'Fiat', 'Uno', 'ABC1D23', "
      "'Azul', 'Cartão 20', 'Cartão', '0;1', '123', 'pc', 3, 'j@x', '555', 'obs', 8, 9)");
  tpMIDIA_FULL m;
  m.id = 20;
  u_string error;
  ASSERT_EQ(VANTOR_MIDIA_Load(*config_, &m, &error), 0) << error;
  EXPECT_EQ(m.id, 20u);
  EXPECT_EQ(m.nome, "João");
  EXPECT_EQ(m.animal, "Rex");
  EXPECT_EQ(m.veic_marca + m.veic_modelo + m.veic_placa + m.veic_cor, "FiatUnoABC1D23Azul");
  EXPECT_EQ(m.descricao, "Cartão 20");
  EXPECT_EQ(m.tipo_desc, "Cartão");
  EXPECT_EQ(m.grupos, "0;1");
  EXPECT_EQ(m.digitado + m.descricao_pc, "123pc");
  EXPECT_EQ(m.tipocadastro, 3);
  EXPECT_EQ(m.email + m.telefone + m.obs, "j@x555obs");
  EXPECT_EQ(m.foto_id, 8);
  EXPECT_EQ(m.foto2_id, 9);

  // The same record is used again, still filled from row 20. The empty name and the zero type show
  // that a lookup that finds nothing clears the old values, while the id asked for stays.
  m.id = 21;
  EXPECT_EQ(VANTOR_MIDIA_Load(*config_, &m, &error), kLookupNotFound);
  EXPECT_EQ(m.id, 21u);
  EXPECT_TRUE(m.nome.empty());
  EXPECT_EQ(m.tipocadastro, 0);
}

TEST_F(VantorLookups, ADatabaseFailureIsReportedAndABrokenLenderIsNotReplaced) {
  sql("INSERT INTO tblusuarios (id, id_controladora, sinc) VALUES (1, 5, '1')");
  cBD lender(db_.c_str(), "Lender");
  // The id of the server process behind the lender's connection, needed to end that session from
  // outside.
  const int pid = lender.BD_ExecCountQuery("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  unsigned id = 0;
  // The lender works before its session is ended, so the failures below come from the lost
  // connection and not from the query.
  ASSERT_EQ(VANTOR_USER_GetId(*config_, 5, &id, &lender), 0);
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(runSql(db_.conn(), "SELECT pg_terminate_backend(" + std::to_string(pid) + ")").ok);
  // The database itself still answers and config_ still points to it, so a reconnect or a fall
  // back to an own connection would return 0 here. The second call shows that the first did not
  // quietly repair the lender either.
  EXPECT_EQ(VANTOR_USER_GetId(*config_, 5, &id, &lender), kLookupDatabaseFailure);
  EXPECT_EQ(VANTOR_USER_GetId(*config_, 5, &id, &lender), kLookupDatabaseFailure);

  vantor::Settings::instance().set("db_conninfo",
                                   "host=127.0.0.1 port=1 dbname=x user=x connect_timeout=5");
  ZAVT::zavt_vantor down(2, true);
  EXPECT_EQ(VANTOR_USER_GetId(down, 5, &id), kLookupDatabaseFailure);
  EXPECT_EQ(VANTOR_MEDIA_GetId(down, 5, &id), kLookupDatabaseFailure);
  EXPECT_EQ(VANTOR_MIDIA_Existe_DB(down, id, 0, 1, 1), kLookupDatabaseFailure);
  // This form returns the id alone, so a database failure looks the same as a card that does not
  // exist. A caller that must tell them apart needs VANTOR_MIDIA_Existe_DB.
  EXPECT_EQ(VANTOR_MIDIA_Existe(down, 0, 1, 1), 0u);
  tpMIDIA_FULL m;
  m.id = 1;
  u_string error;
  EXPECT_EQ(VANTOR_MIDIA_Load(down, &m, &error), kLookupDatabaseFailure);
  EXPECT_FALSE(error.empty());
}

}  // namespace

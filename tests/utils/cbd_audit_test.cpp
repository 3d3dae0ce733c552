// The audit columns of cBD: what the audit switch of the builder adds, the
// SQL fragments, reading them back from a row and the display texts.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

namespace {

// The creation half comes first, then the edit half. Values are matched to these names by
// position, so the order here must be the one in which the builder and the fragments write their
// values.
const char* const kEightColumns =
    "data_criacao,criado_por_id,criado_por,criado_em,data_edicao,editado_por_id,editado_por,"
    "editado_em";

class CbdAudit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // A user row whose audit columns name login 7 "Bia" on "PC-1" at a fixed
  // time, as another client would have written it; its id.
  std::string seedRow() {
    // RETURNING makes the INSERT yield the new id as its one value. The time lies well in the
    // past, so a renewed time can't be mistaken for it.
    return sqlValue(db_.conn(),
                    "INSERT INTO tblusuarios (nome, data_criacao, criado_por_id, criado_por, "
                    "criado_em, data_edicao, editado_por_id, editado_por, editado_em) VALUES "
                    "('Seed', '2020-01-02 03:04:05', 7, 'Bia', 'PC-1', '2020-01-02 03:04:05', 7, "
                    "'Bia', 'PC-1') RETURNING id");
  }

  std::string audit(const std::string& id) {
    // concat_ws keeps an empty text as an empty place between two bars but skips a NULL
    // altogether, so a column that became NULL would shift the ones after it.
    return sqlValue(db_.conn(),
                    "SELECT concat_ws('|', data_criacao, criado_por_id, criado_por, criado_em, "
                    "data_edicao, editado_por_id, editado_por, editado_em) FROM tblusuarios WHERE "
                    "id=" +
                        id);
  }

  PgDatabase db_{"cbd_audit"};
};

TEST_F(CbdAudit, AnAuditedInsertEndsWithTheEightColumnsCreatorEqualToEditor) {
  cBD bd(db_.c_str(), "AuditedInsert");
  bd.SetCaptureMode(true, false);
  bd.Query_Mount_Init();
  bd.Query_PutValue("nome", "Ana");
  bd.Query_PutValue("sobrenome", "Lima");
  std::string text;
  unsigned id = 0;
  // The fourth argument is the audit switch. With 1 the builder adds the eight columns after the
  // two put by hand; the test that puts them itself through INSERT_DP passes 0.
  ASSERT_EQ(bd.Exec_INSERT("tblusuarios", &text, &id, 1, u_string()), 0) << bd.GetError();

  // No login set: ids 0 and empty names; one time for both halves.
  std::smatch m;
  // The back-reference \1 accepts only the same text as the first time, so creation and edit must
  // carry one and the same time, not two readings of the clock.
  const std::regex shape(
      "INSERT INTO tblusuarios \\(nome,sobrenome," + std::string(kEightColumns) +
      "\\) VALUES \\('Ana','Lima','(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)',0,'','','\\1',0,"
      "'',''\\);\n");
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;

  // The statement runs as built, and the times are the server's.
  ASSERT_TRUE(runSql(db_.conn(), text).ok);
  // Empty names leave bare bars: 0, two empty texts and 0 again read as "0|||0". The last two
  // values compare the times with each other and with the server's clock, with an hour of
  // tolerance.
  EXPECT_EQ(sqlValue(db_.conn(),
                     "SELECT concat_ws('|', criado_por_id, criado_por, criado_em, editado_por_id, "
                     "editado_por, editado_em, data_criacao = data_edicao, "
                     "abs(extract(epoch FROM data_criacao - now()::timestamp)) < 3600) "
                     "FROM tblusuarios WHERE nome='Ana'"),
            "0|||0|||t|t");
}

TEST_F(CbdAudit, AnAuditedUpdateChangesOnlyTheFourEditColumns) {
  std::string id = seedRow();
  cBD bd(db_.c_str(), "AuditedUpdate");
  bd.Query_Mount_Init();
  bd.Query_PutValue("nome", "Novo");
  std::string text;
  ASSERT_EQ(bd.Exec_UPDATE("tblusuarios", &text, static_cast<unsigned>(std::stoi(id)), 1), 0)
      << bd.GetError();
  EXPECT_TRUE(std::regex_match(
      text, std::regex("UPDATE tblusuarios SET nome='Novo',data_edicao='[-0-9: ]{19}',"
                       "editado_por_id=0,editado_por='',editado_em=''  WHERE id=" +
                       id + ";")))
      << text;
  std::string after = audit(id);
  // The first "|2" is the bar before the edit time, as its year begins with 2 and none of 7, Bia
  // and PC-1 does. What stands before it is the whole creation half.
  EXPECT_EQ(after.substr(0, after.find("|2")), "2020-01-02 03:04:05|7|Bia|PC-1") << after;
  // With no login set the edit half ends in id 0 and two empty names, which gives "|0||" at the
  // end of the row.
  EXPECT_NE(after.find("|0||"), std::string::npos) << after;
  // The search starts at 1 to pass over the creation time at position 0, so only a second copy, an
  // edit time left as it was, would be found.
  EXPECT_EQ(after.find("2020-01-02 03:04:05", 1), std::string::npos) << "edit time renewed";
}

TEST_F(CbdAudit, GivenLoginFormsAreReadBackAsWritten) {
  cBD bd(db_.c_str(), "ReadBack");
  tpDBDadosPadrao written{};
  bd.Query_Mount_Init();
  bd.Query_PutValue("nome", "Given");
  // INSERT_DP trims the blanks around both names but keeps the markup as it is; escaping belongs
  // to the display texts. It fills both halves of the record, so the editor's terminal is PC-1
  // too.
  ASSERT_EQ(bd.INSERT_DP(7, "  Ana <b>  ", " PC-1 ", &written), 0);
  unsigned id = 0;
  ASSERT_EQ(bd.Exec_INSERT("tblusuarios", nullptr, &id, 0, u_string()), 0) << bd.GetError();
  EXPECT_STREQ(written.criado_por, "Ana <b>");
  EXPECT_STREQ(written.editado_em, "PC-1");

  tpDBDadosPadrao edited{};
  // Starting the query anew drops the columns of the INSERT, so the count below is 4, the edit
  // half alone, and the creation columns can't be overwritten.
  bd.Query_Mount_Init();
  ASSERT_EQ(bd.UPDATE_DP(9, "Caio", "PC-2", &edited), 0);
  EXPECT_EQ(bd.QueryColumnCount(), 4u);
  ASSERT_EQ(bd.Exec_UPDATE("tblusuarios", nullptr, id, 0), 0) << bd.GetError();

  pg_result* r = bd.exec(("SELECT * FROM tblusuarios WHERE id=" + std::to_string(id)).c_str());
  tpDBDadosPadrao read{};
  // The record is filled with 0x55 so that a field the reader fails to write shows up as junk
  // instead of passing as an empty one.
  std::memset(&read, 0x55, sizeof read);
  ASSERT_EQ(bd.Extrair_DadosPadrao(r, &read, 0), 0);
  cBD::resClear(&r);
  EXPECT_EQ(read.criado_por_id, 7u);
  EXPECT_STREQ(read.criado_por, "Ana <b>");
  EXPECT_STREQ(read.criado_em, "PC-1");
  EXPECT_EQ(read.editado_por_id, 9u);
  EXPECT_STREQ(read.editado_por, "Caio");
  EXPECT_STREQ(read.editado_em, "PC-2");
  // Compares only the six date and time parts. The rest of the struct may still hold the 0x55
  // filling, so comparing whole structs could fail for no reason.
  auto sameTime = [](const RTCTime& a, const RTCTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
  };
  // The creation time must be the one INSERT_DP reported, untouched by the later update, and the
  // edit time the one from UPDATE_DP.
  EXPECT_TRUE(sameTime(read.data_criacao, written.data_criacao));
  EXPECT_TRUE(sameTime(read.data_edicao, edited.data_edicao));

  // A table without some of the columns leaves their fields empty.
  ASSERT_TRUE(runSql(db_.conn(),
                     "INSERT INTO tblvisitas (nome, criado_por, data_criacao) "
                     "VALUES ('v', 'Bia', '2021-05-06 07:08:09')")
                  .ok);
  r = bd.exec("SELECT * FROM tblvisitas");
  // Filled again, or values left from the user row could pass for ones read from this table.
  std::memset(&read, 0x55, sizeof read);
  ASSERT_EQ(bd.Extrair_DadosPadrao(r, &read, 0), 0);
  cBD::resClear(&r);
  EXPECT_STREQ(read.criado_por, "Bia");
  EXPECT_STREQ(read.criado_em, "");
  EXPECT_EQ(read.criado_por_id, 0u);
  EXPECT_EQ(read.data_criacao.year, 2021);
  EXPECT_EQ(read.data_criacao.second, 9);
}

TEST_F(CbdAudit, FragmentsMakeStatementsThatRun) {
  std::string id = seedRow();
  cBD bd(db_.c_str(), "Fragments");
  // The fragment is appended to the text already in the buffer and ends without a comma, so the
  // caller writes the comma before it and the bracket after it.
  char names[256] = "INSERT INTO tblusuarios (nome,";
  ASSERT_EQ(bd.Inserir_NomeCampos_DadoPadrao_NovoRegistro(names), 0);
  EXPECT_EQ(std::string(names), std::string("INSERT INTO tblusuarios (nome,") + kEightColumns);
  // kDadoPadraoFragmentMax covers the fragment only; the 64 extra bytes are for the caller's own
  // text in front.
  char values[cBD::kDadoPadraoFragmentMax + 64] = "'Frag',";
  tpDBDadosPadrao record{};
  ASSERT_EQ(bd.Inserir_DadoPadrao_NovoRegistro(values, &record), 0);
  EXPECT_TRUE(std::regex_match(values, std::regex("'Frag','([-0-9: ]{19})',0,'','','\\1',0,'',''")))
      << values;
  EXPECT_NE(record.data_criacao.year, 0) << "the server's time";
  ASSERT_TRUE(runSql(db_.conn(), std::string(names) + ") VALUES (" + values + ")").ok);

  char update[cBD::kDadoPadraoFragmentMax + 64] = "UPDATE tblusuarios SET ";
  ASSERT_EQ(bd.Inserir_DadoPadrao_Atualizacao(update, &record), 0);
  std::string text = update;
  // The fragment ends with a blank, which lets WHERE be joined on directly below.
  EXPECT_TRUE(std::regex_match(text, std::regex("UPDATE tblusuarios SET data_edicao='[-0-9: ]{19}',"
                                                "editado_por_id=0,editado_por='',editado_em='' ")))
      << text;
  ASSERT_TRUE(runSql(db_.conn(), text + "WHERE id=" + id).ok);
  // The creation half is 30 characters long: 19 for the time, 1 for the id, 3 for Bia, 4 for PC-1
  // and 3 bars.
  EXPECT_EQ(audit(id).substr(0, 30), "2020-01-02 03:04:05|7|Bia|PC-1");
}

TEST(CbdAuditDisplay, TextsOfBothHalves) {
  // Both halves get the same name and terminal but different times, so a text built from the wrong
  // half shows in its date.
  auto record = [](const char* name, const char* terminal) {
    tpDBDadosPadrao r{};
    std::strcpy(r.criado_por, name);
    std::strcpy(r.editado_por, name);
    std::strcpy(r.criado_em, terminal);
    std::strcpy(r.editado_em, terminal);
    r.data_criacao = RTCTime{6, 7, 8, 5, 1, 0, 2024, 0};
    r.data_edicao = RTCTime{59, 58, 23, 31, 12, 0, 2023, 0};
    return r;
  };
  struct Case {
    tpDBDadosPadrao record;
    const char* created;
    const char* edited;
  };
  // The first case has a terminal and times but no name: the empty name alone decides for the text
  // without information. The last one checks that the terminal is escaped as well as the name,
  // while the labels keep their own tags.
  const Case cases[] = {
      {record("", "PC-1"), "<b>Sem informações sobre a criação do registro.</b>",
       "<b>Sem informações sobre edição.</b> Este registro parece nunca ter sido editado!"},
      {record("Ana", "PC-1"),
       "<b>Criado em:</b> PC-1<br><b>Criado por:</b> Ana<br><b>Data de criação:</b> "
       "05/01/2024 08:07:06",
       "<b>Editado em:</b> PC-1<br><b>Editado por:</b> Ana<br><b>Data de edição:</b> "
       "31/12/2023 23:58:59"},
      {record("<b>O'Neil & \"Co\"</b>", "<script>"),
       "<b>Criado em:</b> &lt;script&gt;<br><b>Criado por:</b> "
       "&lt;b&gt;O&#39;Neil &amp; &quot;Co&quot;&lt;/b&gt;<br><b>Data de criação:</b> "
       "05/01/2024 08:07:06",
       "<b>Editado em:</b> &lt;script&gt;<br><b>Editado por:</b> "
       "&lt;b&gt;O&#39;Neil &amp; &quot;Co&quot;&lt;/b&gt;<br><b>Data de edição:</b> "
       "31/12/2023 23:58:59"},
  };
  cBD bd("", "Display");
  for (const Case& c : cases) {
    // The old content must be replaced, not added to; the second call then finds the creation text
    // there and must replace that too.
    u_string out = "old";
    EXPECT_EQ(bd.DP_ExtrairStringDadosCriacao(&c.record, out), 0);
    EXPECT_EQ(out, c.created);
    EXPECT_EQ(bd.DP_ExtrairStringDadosEdicao(&c.record, out), 0);
    EXPECT_EQ(out, c.edited);
  }
}

TEST(CbdAuditNoServer, PutsStillComeWithTheRecordsTimesAndNoLogin) {
  cBD bd("", "NoServer");
  EXPECT_EQ(bd.id(), 0);
  EXPECT_STREQ(bd.Nome(), "");
  EXPECT_STREQ(bd.TerminalNome(), "");
  tpDBDadosPadrao record{};
  record.data_criacao = RTCTime{1, 2, 3, 4, 5, 0, 2019, 0};
  record.data_edicao = record.data_criacao;
  bd.Query_Mount_Init();
  EXPECT_EQ(bd.INSERT_DP(&record), 0);
  EXPECT_EQ(bd.QueryColumnCount(), 8u);
  std::string value;
  // The value comes back as the SQL literal, quotes included, ready to go into a statement.
  bd.Query_GetValue("data_criacao", &value);
  EXPECT_EQ(value, "'2019-05-04 03:02:01'") << "the record's time stays without a server";
  // An empty buffer of exactly the fragment's maximum is enough when nothing stands in front. Ids
  // are written bare, times and names in quotes.
  char values[cBD::kDadoPadraoFragmentMax] = "";
  EXPECT_EQ(bd.Inserir_DadoPadrao_NovoRegistro(values, &record), 0);
  EXPECT_STREQ(values, "'2019-05-04 03:02:01',0,'','','2019-05-04 03:02:01',0,'',''");
}

}  // namespace

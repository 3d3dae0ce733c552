// The schema step of the media table against the test PostgreSQL: a bare
// base table brought up to every column, conversion, index and companion
// table, a rerun that changes nothing, the values of an up-to-date table
// kept, half-applied objects completed, the search keyword, the hub user
// ids of cards an earlier build left on the hub, the failures that stop the
// step, and a synchronisation pass over the upgraded table.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "support/sync_invariant.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::runSql;
using vantor::test::StatusJournal;

constexpr const char* kStep = "CheckTable_tblmidias";
// One progress record before each of the first 22 checks but the fourth.
constexpr size_t kProgressRecords = 21;

// The columns the step adds to tblmidias, in the order it adds them, with
// their final types.
const std::vector<std::string> kAddedMediaColumns = {
    "sinc_option integer",
    "fingerprint integer",
    "ns32_0c integer",
    "ns32_1c integer",
    "ns26c integer",
    "vantors_count bigint",
    "data_ultimo_vantor timestamp without time zone",
    "lic_code integer",
    "ultimo_vantor_id bigint",
    "foto1data timestamp without time zone",
    "foto2data timestamp without time zone",
    "template1 text",
    "template2 text",
    "template3 text",
    "template1foto bigint",
    "motivobloqueio text",
    "template2foto bigint",
    "template3foto bigint",
    "chave text",
    "doc text",
    "sinc_error text",
    "vinculo text",
    "mid bigint",
    "tipodet integer",
    "template4 text",
    "template4error text",
    "template5 text",
    "template5error text",
    "template6 text",
    "template6error text",
    "template7 text",
    "template7error text",
    "template8 text",
    "template8error text",
    "fingerprint_sensor_type integer",
    "tipo_doc text",
    "vid bigint",
    "barcode text",
    "data_delete timestamp with time zone",
    "log_operacoes text",
    "checksum text",
    "mpid bigint",
    "tf1 text",
    "tf1ret integer",
    "tf1nerrcode integer",
    "tf1dtcriacao timestamp without time zone",
    "obsp text",
    "versao integer",
    "log_operacoes_sys text",
    "mveicid bigint",
    "veicplatefmtok integer",
    "veic_frota integer",
    "anotacao1 text",
    "anotacao2 text",
    "anotacao3 text",
    "anotacao4 text",
    "anotacao5 text",
    "anotacao6 text",
    "anotacao7 text",
    "anotacao8 text",
    "frota_ignorar_avaria integer",
    "validade_academia timestamp with time zone",
    "validade_piscina timestamp with time zone",
};

// Base columns that become TEXT.
const std::vector<std::string> kConvertedBaseColumns = {
    "criado_por", "editado_por", "criado_em",   "editado_em",   "tipo_desc", "nomecontroladora",
    "grupos",     "template",    "digitado",    "descricao_pc", "veic_marca", "veic_cor",
    "veic_modelo", "veic_placa", "animal",      "nome",         "obs",        "descricao"};

const std::vector<std::string> kLumeraColumns = {
    "id integer/nextval", "obs text/",          "dtcriacao timestamp without time zone/",
    "fotoid bigint/0",    "uid bigint/0",       "mid bigint/0",
    "pid bigint/0",       "template1 text/",    "template1ret integer/3",
    "template1nerrcode integer/'-1'::integer", "template1desc text/",
    "template1dtcriacao timestamp without time zone/"};

class SchemaMediaTablesTest : public vantor::test::SchemaTest {
 protected:
  int runStep() { return CheckTable_tblmidias(server_.get()); }

  // "column type" of each column of `table`, in table order; with
  // `withDefault`, "column type/default" (a sequence default as "nextval").
  std::vector<std::string> columns(const std::string& table, bool withDefault = false) {
    auto rows = runSql(conn(),
                       "SELECT column_name || ' ' || data_type || CASE WHEN " +
                           std::string(withDefault ? "true" : "false") +
                           " THEN '/' || CASE WHEN column_default LIKE 'nextval%' THEN "
                           "'nextval' ELSE coalesce(column_default, '') END ELSE '' END "
                           "FROM information_schema.columns WHERE table_schema='public' AND "
                           "table_name='" + table + "' ORDER BY ordinal_position");
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.rows.size(); ++i) out.push_back(rows.at(i, 0));
    return out;
  }

  // Column name -> type.
  std::map<std::string, std::string> columnTypes(const std::string& table) {
    std::map<std::string, std::string> out;
    for (const std::string& c : columns(table)) {
      const size_t blank = c.find(' ');
      out[c.substr(0, blank)] = c.substr(blank + 1);
    }
    return out;
  }

  std::string indexes(const std::string& table) {
    return value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                 "WHERE tablename='" + table + "'");
  }

  // Every record the step wrote into the "task" channel, as "ret:desc".
  static std::vector<std::string> records(const StatusJournal& journal) {
    std::vector<std::string> out;
    for (const auto& w : journal.writes()) {
      if (w.channel != "task") continue;
      EXPECT_EQ(w.func(), kStep);
      out.push_back(std::to_string(w.ret()) + ":" + w.desc());
    }
    return out;
  }

  static void expectProgressOnly(const StatusJournal& journal) {
    const auto written = records(journal);
    EXPECT_EQ(written.size(), kProgressRecords);
    for (const auto& r : written) EXPECT_EQ(r.rfind("3:Sinc. Check table ", 0), 0u) << r;
  }
};

TEST_F(SchemaMediaTablesTest, BareBaseTableGainsEverythingAndARerunOnlyProbes) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO tblmidias (id, descricao, nome) VALUES (1, 'Cartão Azul', 'Ana');"
      "INSERT INTO tblmidias (id) VALUES (2);"
      "INSERT INTO tblcrachas (id, descricao) VALUES (1, 'Crachá 1'), (2, 'Crachá 2');");
  {
    StatusJournal journal(*server_);
    ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
    expectProgressOnly(journal);
  }

  // tblmidias: the added columns at its end in their order, the base text
  // columns converted, the indexes.
  const auto media = columns("tblmidias");
  ASSERT_GE(media.size(), kAddedMediaColumns.size());
  EXPECT_EQ(std::vector<std::string>(media.end() - kAddedMediaColumns.size(), media.end()),
            kAddedMediaColumns);
  const auto types = columnTypes("tblmidias");
  for (const auto& c : kConvertedBaseColumns) EXPECT_EQ(types.at(c), "text") << c;
  EXPECT_EQ(types.at("email"), "character varying");
  EXPECT_EQ(types.at("ns32_0"), "bigint");
  EXPECT_EQ(indexes("tblmidias"),
            "tblmidias_idx_tf1dtcriacao,tblmidias_idx_tf1nerrcode,tblmidias_idx_tf1ret,"
            "tblmidias_idx_veic_frota,tblmidias_idx_versao,tblmidias_pkey");
  // The rows that were there: their keyword, and the column values that
  // start them on the defaults; a new row gets the same defaults.
  const char* rowState =
      "SELECT string_agg(concat_ws('/', id, '[' || chave || ']', versao, mveicid, veicplatefmtok,"
      " veic_frota, frota_ignorar_avaria), ';' ORDER BY id) FROM tblmidias";
  // Eight empty columns and nine separators between the two names.
  EXPECT_EQ(value(rowState),
            "1/[cartao azul" + std::string(17, ' ') + "ana]/0/0/0/0/1;2/[]/0/0/0/0/1");
  sql("INSERT INTO tblmidias (id) VALUES (3)");
  EXPECT_EQ(value("SELECT concat_ws('/', versao, mveicid, veicplatefmtok, veic_frota,"
                  " frota_ignorar_avaria) FROM tblmidias WHERE id=3"),
            "0/0/0/0/1");

  // Persons and vehicles.
  EXPECT_EQ(columns("tblpessoas"),
            (std::vector<std::string>{"id integer", "uid bigint", "nome text",
                                      "dtcriacao timestamp without time zone",
                                      "dtedicao timestamp without time zone"}));
  EXPECT_EQ(indexes("tblpessoas"),
            "tblpessoas_idx_dtcriacao,tblpessoas_idx_dtedicao,tblpessoas_idx_nome,"
            "tblpessoas_idx_uid");
  EXPECT_EQ(columns("tblveiculos"),
            (std::vector<std::string>{"id integer", "uid bigint", "placa text", "marca text",
                                      "modelo text", "cor text",
                                      "dtcriacao timestamp without time zone",
                                      "dtedicao timestamp without time zone",
                                      "tipocadastro integer"}));
  EXPECT_EQ(indexes("tblveiculos"),
            "tblveiculos_idx_dtcriacao,tblveiculos_idx_dtedicao,tblveiculos_idx_marca,"
            "tblveiculos_idx_modelo,tblveiculos_idx_placa,tblveiculos_idx_tipocadastro,"
            "tblveiculos_idx_uid");
  // No constraint refuses a second row with an id another row has: the
  // duplicate-id check finds those.
  sql("INSERT INTO tblpessoas (id, uid) VALUES (5, 1), (5, 2);"
      "INSERT INTO tblveiculos (id, uid) VALUES (5, 1), (5, 2)");

  // Customer tables: qumel counts from 20000, lumera from 1.
  EXPECT_EQ(columns("qumel", true),
            (std::vector<std::string>{"id integer/nextval", "obs text/",
                                      "dtcriacao timestamp without time zone/"}));
  EXPECT_EQ(indexes("qumel"), "qumel_idx_dtcriacao");
  EXPECT_EQ(columns("lumera", true), kLumeraColumns);
  EXPECT_EQ(indexes("lumera"),
            "lumera_idx_dtcriacao,lumera_idx_fotoid,lumera_idx_mid,lumera_idx_pid,"
            "lumera_idx_template1dtcriacao,lumera_idx_template1nerrcode,"
            "lumera_idx_template1ret,lumera_idx_uid");
  EXPECT_EQ(value("INSERT INTO qumel (obs) VALUES ('a') RETURNING id"), "20000");
  EXPECT_EQ(value("INSERT INTO lumera (obs) VALUES ('a') RETURNING id"), "1");
  // The hub user ids of the cards' writes in flight.
  EXPECT_EQ(columns(kSincHubUsersInFlightTable),
            (std::vector<std::string>{"midia_id integer", "user_id_ct integer",
                                      "unanswered integer"}));
  EXPECT_EQ(indexes(kSincHubUsersInFlightTable),
            "tblmidias_user_ids_ct_in_flight_idx_user_id_ct,tblmidias_user_ids_ct_in_flight_pkey");
  EXPECT_EQ(value("SELECT string_agg(tablename || '=' || tableowner, ',' ORDER BY tablename) "
                  "FROM pg_tables WHERE tablename IN ('tblpessoas', 'tblveiculos', 'qumel', "
                  "'lumera', 'tblmidias_user_ids_ct_in_flight')"),
            "lumera=zavusr,qumel=zavusr,tblmidias_user_ids_ct_in_flight=zavusr,tblpessoas=zavusr,"
            "tblveiculos=zavusr");

  // Every badge's description is to be generated again.
  EXPECT_EQ(value("SELECT string_agg(id || '=' || codedescgerado, ',' ORDER BY id) "
                  "FROM tblcrachas"),
            "1=0,2=0");

  // Up to date: only probes. The visitor check has meanwhile generated one
  // badge's description; the rerun leaves that flag as it is.
  sql("UPDATE tblcrachas SET codedescgerado=1 WHERE id=2");
  const std::string before = vantor::test::dumpDatabase(conn());
  ASSERT_FALSE(before.empty());
  StatusJournal journal(*server_);
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  expectProgressOnly(journal);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), before);
}

TEST_F(SchemaMediaTablesTest, UpToDateTableKeepsItsValuesAndTypes) {
  start(PgContent::kTemplate);
  // Values the synchronisation and the media migration wrote, in a table the
  // chain brought up already: its groups count as complete and are not
  // filled again.
  sql("INSERT INTO tblmidias (id, ns32_0c, ns32_1c, ns26c, mveicid, veicplatefmtok, template1)"
      " VALUES (1, -2147483648, 2147483647, -1, 7, 1, 'abc')");

  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  const auto types = columnTypes("tblmidias");
  for (const auto& c : kAddedMediaColumns) {
    const size_t blank = c.find(' ');
    ASSERT_EQ(types.count(c.substr(0, blank)), 1u) << c;
    EXPECT_EQ(types.at(c.substr(0, blank)), c.substr(blank + 1)) << c;
  }
  EXPECT_EQ(value("SELECT concat_ws('/', ns32_0c, ns32_1c, ns26c, mveicid, veicplatefmtok,"
                  " '[' || template1 || ']') FROM tblmidias"),
            "-2147483648/2147483647/-1/7/1/[abc]");
}

TEST_F(SchemaMediaTablesTest, HalfAppliedObjectsAreCompleted) {
  start(PgContent::kBaseOnly);
  sql("ALTER TABLE tblmidias ADD ns32_1c integer;"
      "CREATE TABLE lumera (id serial NOT NULL, obs TEXT, dtcriacao timestamp without time zone,"
      " fotoid BIGINT DEFAULT 0);"
      "INSERT INTO lumera (fotoid) VALUES (9)");

  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  const auto types = columnTypes("tblmidias");
  EXPECT_EQ(types.at("ns32_0c"), "integer");
  EXPECT_EQ(types.at("ns32_1c"), "integer");
  EXPECT_EQ(columns("lumera", true), kLumeraColumns);
  EXPECT_EQ(value("SELECT concat_ws('/', fotoid, uid, template1ret, template1nerrcode) "
                  "FROM lumera"),
            "9/0/3/-1");
}

// The cards of an earlier build, on the hub under Ana's record (hub id 8):
// the lists of ids its writes in flight named, kept in a column of the card
// rows (NULL or '' for none), move to the table of writes in flight, and
// the column goes with its index; a card still waiting to be written under
// an owner it is not filed under holds that owner's hub id, since the
// earlier build may have sent the write and kept no memory of it. A rerun
// adds nothing.
TEST_F(SchemaMediaTablesTest, TheCardsOfAnEarlierBuildKeepTheHubIdsTheirWritesMayHaveNamed) {
  start(PgContent::kTemplate);
  sql("ALTER TABLE tblmidias ADD COLUMN user_ids_ct_in_flight text;"
      "CREATE INDEX tblmidias_idx_user_ids_ct_in_flight ON tblmidias USING gin "
      "((string_to_array(user_ids_ct_in_flight,',')::integer[])) WHERE user_ids_ct_in_flight "
      "IS NOT NULL;"
      "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) VALUES "
      "(1, 1, 'Ana', '1', 8), (2, 1, 'Bia', '1', 9), (3, 1, 'Cida', '0', 0);"
      "INSERT INTO tblmidias (id, user_id, tipo, sinc, id_controladora, user_id_ct, "
      "user_ids_ct_in_flight) VALUES "
      "(11, 1, 1, '1', 101, 8, NULL),"     // Ana's, nothing in flight
      "(12, 1, 1, '1', 102, 8, ''),"       // the same, as the row copy leaves it
      "(13, 2, 1, '0', 103, 8, '9,12'),"   // given to Bia, then to 12, unanswered
      "(14, 2, 1, '0', 104, 8, NULL),"     // given to Bia by a build of no list
      "(15, 2, 1, '5', 105, 8, NULL),"     // the same, to send again
      "(16, 2, 1, '2', 106, 8, NULL),"     // given to Bia, then revoked
      "(17, 2, 1, '0', 0, 8, NULL),"       // off the hub
      "(18, 3, 1, '0', 108, 8, NULL),"     // its owner has no hub id yet
      "(19, 1, 1, '0', 109, 8, '7')");     // Ana's again, after a write to 7
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();

  const std::string inFlight =
      std::string("SELECT string_agg(midia_id || ':' || user_id_ct || ':' || unanswered, ',' "
                  "ORDER BY midia_id, user_id_ct) FROM ") +
      kSincHubUsersInFlightTable;
  EXPECT_EQ(value(inFlight), "13:9:0,13:12:0,14:9:0,15:9:0,19:7:0");
  EXPECT_EQ(columnTypes("tblmidias").count("user_ids_ct_in_flight"), 0u);
  EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE indexname="
                  "'tblmidias_idx_user_ids_ct_in_flight'"),
            "0");
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value(inFlight), "13:9:0,13:12:0,14:9:0,15:9:0,19:7:0");
}

TEST_F(SchemaMediaTablesTest, KeywordFollowsEveryWriteOfAMediaRow) {
  start(PgContent::kBaseOnly);
  // A keyword of an older client is kept (without the blanks that filled
  // its fixed length); a row without one gets it. (The vehicle and fleet
  // columns are there: their checks would rewrite every row, and with it
  // every keyword, through the new trigger.)
  sql("ALTER TABLE tblmidias ADD chave character(500), ADD mveicid bigint DEFAULT 0,"
      " ADD veicplatefmtok integer DEFAULT 0, ADD veic_frota integer DEFAULT 0;"
      "INSERT INTO tblmidias (id, descricao, chave) VALUES (1, 'Nova', 'mantida'), (2, 'Nova', '')");
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value("SELECT string_agg(id || '=' || chave, ',' ORDER BY id) FROM tblmidias"),
            "1=mantida,2=nova");

  // Null columns count as one blank each, between the separators; only the
  // blanks at both ends go.
  auto gap = [](size_t nullColumns) { return std::string(2 * nullColumns + 1, ' '); };
  struct Case {
    std::string write;
    std::string keyword;
  };
  const Case cases[] = {
      {"UPDATE tblmidias SET descricao='Duas Palavras' WHERE id=1", "duas palavras"},
      {"UPDATE tblmidias SET descricao=NULL WHERE id=1", ""},
      {"UPDATE tblmidias SET descricao='Ação', nome='José da Silva' WHERE id=1",
       "acao" + gap(8) + "jose da silva"},
      // A keyword written by a client is replaced by the computed one.
      {"UPDATE tblmidias SET chave='escrita' WHERE id=1", "acao" + gap(8) + "jose da silva"},
      {"UPDATE tblmidias SET descricao=NULL, nome=NULL, veic_placa='ABC1D23', obs='Portão'"
       " WHERE id=1",
       "abc1d23" + gap(8) + "portao"},
  };
  for (const Case& c : cases) {
    sql(c.write);
    EXPECT_EQ(value("SELECT '[' || chave || ']' FROM tblmidias WHERE id=1"),
              "[" + c.keyword + "]")
        << c.write;
  }
  sql("INSERT INTO tblmidias (id, tipo_desc, email, chave) VALUES (3, 'Cartão', 'A@B.com', 'x')");
  EXPECT_EQ(value("SELECT chave FROM tblmidias WHERE id=3"), "cartao" + gap(9) + "a@b.com");
  sql("DELETE FROM tblmidias WHERE id=3");
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE id=3"), "0");
}

TEST_F(SchemaMediaTablesTest, KeywordCheckRunsOnlyWithoutTheTrigger) {
  start(PgContent::kBaseOnly);
  // A function of that name without its trigger: replaced, and the trigger
  // made.
  sql("CREATE FUNCTION fn_tblmidias() RETURNS trigger AS $$ BEGIN RETURN NEW; END; $$ "
      "LANGUAGE plpgsql;"
      "INSERT INTO tblmidias (id, descricao) VALUES (1, 'Um')");
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value("SELECT chave FROM tblmidias"), "um");
  sql("UPDATE tblmidias SET descricao='Dois'");
  EXPECT_EQ(value("SELECT chave FROM tblmidias"), "dois");

  // With the trigger in place, a row without a keyword is left as it is.
  sql("ALTER TABLE tblmidias DISABLE TRIGGER trigger_tblmidias;"
      "UPDATE tblmidias SET chave=NULL;"
      "ALTER TABLE tblmidias ENABLE TRIGGER trigger_tblmidias");
  ASSERT_EQ(runStep(), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value("SELECT coalesce(chave, 'null') FROM tblmidias"), "null");
}

// A fix that cannot apply stops the step at its check, on every run, and
// leaves nothing of itself; what the checks before it did stays.
struct FailureCase {
  const char* name;
  const char* setup;
  const char* inError;   // part of the database's message
  const char* notAdded;  // a column of tblmidias the failed fix or a later check adds
  const char* kept;      // "column type" of tblmidias as the step leaves it
};

const FailureCase kFailures[] = {
    // A presumed base column is missing: no tipo_doc, no type changes.
    {"MissingBaseColumn", "ALTER TABLE tblmidias DROP COLUMN animal", "animal", "tipo_doc",
     "template1 character"},
    {"PersonsTableOfAnotherLayout", "CREATE TABLE tblpessoas (pid integer)", "tblpessoas", "tf1",
     "template1 text"},
    // The badge flag runs through the reader, which carries the message.
    {"NoBadgeTable", "DROP TABLE tblcrachas", "tblcrachas", "anotacao1", "veic_frota integer"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MediaStepFailureTest : public SchemaMediaTablesTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MediaStepFailureTest, StopsAtItsCheckOnEveryRun) {
  start(PgContent::kBaseOnly);
  sql(GetParam().setup);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(runStep(), 1) << run;
    const auto task = server_->task.Copy();
    EXPECT_EQ(task.at("ret"), 40);
    EXPECT_EQ(task.at("func"), kStep);
    EXPECT_NE(task.at("desc").get<std::string>().find(GetParam().inError), std::string::npos)
        << task.at("desc");
  }
  const auto media = columns("tblmidias");
  const auto has = [&](const std::string& prefix) {
    for (const auto& c : media)
      if (c == prefix || c.rfind(prefix + " ", 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(has(GetParam().notAdded));
  EXPECT_TRUE(has(GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(Failures, MediaStepFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaMediaTablesTest, AFailedMediaStepStopsTheChain) {
  start(PgContent::kBaseOnly);
  sql("DROP TABLE tblcrachas");
  LogCapture log;
  server_->startupSteps.pendingTableCheck = kPendingSet;
  EXPECT_EQ(server_->CheckTable(1), 1);
  // The chain's error line is the step's bare name.
  EXPECT_TRUE(log.contains(kStep, spdlog::level::err));
  EXPECT_FALSE(log.contains("Erro: CheckTable_tblmidias"));
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingSet);
  // The events step after it did not run.
  EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relname='tblvantorsm'"), "0");
}

// A synchronisation pass over the upgraded table: the type changes and the
// keyword trigger leave the pass's statements working.
class MediaStepSincTest : public vantor::test::SincTest {};

TEST_F(MediaStepSincTest, APassAfterTheStepStillSendsACard) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(10, 1, "0", 4001);
  ASSERT_EQ(CheckTable_tblmidias(server_.get()), 0) << server_->task.ToJson().dump();
  addCard(11, 1, "0", 4002);

  // Passes until one finds nothing left to send ("Dados sincronizados").
  bool idle = false;
  for (int i = 0; i < 8 && !idle; ++i) {
    server_->SincData();
    idle = server_->syncPass.syncTotal == 0 && server_->sinc.Get("line") == 1036;
  }
  ASSERT_TRUE(idle);
  EXPECT_EQ(value("SELECT string_agg(sinc, ',' ORDER BY id) FROM tblmidias"), "1,1");
  EXPECT_EQ(hub_->records().allMedia().size(), 2u);
  // The pass's own writes went through the trigger.
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE chave IS NULL"), "0");
  const auto violations = vantor::test::SyncInvariantViolations(db_->conn(), hub_->records());
  EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
}

}  // namespace

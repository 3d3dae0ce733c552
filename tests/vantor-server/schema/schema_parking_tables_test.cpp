// The schema steps of the account items and parking tickets tables against
// the test PostgreSQL: a fresh database, the account items table from the
// layouts it may have (never dropped while it holds rows, also when a row
// comes in during the rebuild), and tickets tables upgraded by halves.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::sqlValue;

const std::string kAmounts =
    "valor2 numeric(10,4), valor3 numeric(10,4), valor4 numeric(10,4), valor5 numeric(10,4)";
const std::string kAccountItemsLayout =
    "id integer not null default nextval('cpr_item_id_seq'::regclass), conta integer, "
    "cadastro integer, obs text, documento character(50), status integer, tipo integer, "
    "forma integer, criado_em timestamp without time zone, criado_por_id integer, "
    "criado_por_nome character(255), editado_em timestamp without time zone, "
    "editado_por_id integer, editado_por_nome character(255), categoria integer, "
    "pedido integer, local_pgto integer, sub_categoria integer, item_pai integer, "
    "notafiscal character(12), valor numeric(10,4), data_doc timestamp without time zone, "
    "vencimento timestamp without time zone, ok character(1), ok2 character(1), " + kAmounts;

// The first twelve columns of the tickets table, then the vehicle columns.
const std::string kTicketColumns =
    "id integer not null default nextval('tblrotticket_id_seq'::regclass), "
    "dhentrada timestamp without time zone, dhsaida timestamp without time zone, "
    "dhliberacao timestamp without time zone, impresso character(20), local character(100), "
    "tipoentrada integer, tiposaida integer, dhstatus timestamp without time zone, "
    "valor numeric, id_user_db integer, tipo integer";
const std::string kTicketVehicleColumns =
    "veic_placa text, veic_marca text, veic_modelo text, veic_cor text, veic_ano text, "
    "veic_anomodelo text, veic_municipio text, veic_situacao text, veic_placa_saida text, "
    "veic_marca_saida text, veic_modelo_saida text, veic_cor_saida text, veic_ano_saida text, "
    "veic_anomodelo_saida text, veic_municipio_saida text, veic_situacao_saida text";
const std::string kTicketsLayout =
    kTicketColumns + ", impressoes integer, " + kTicketVehicleColumns;

class SchemaParkingTablesTest : public vantor::test::SchemaTest {};

class FreshParkingTablesTest : public SchemaParkingTablesTest,
                               public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshParkingTablesTest, TablesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  runSteps({CheckTable_cpr, CheckTable_tblrotticket});

  EXPECT_EQ(layouts({"cpr_item", "tblrotticket"}),
            (std::map<std::string, std::string>{{"cpr_item", kAccountItemsLayout},
                                                {"tblrotticket", kTicketsLayout}}));
  EXPECT_EQ(sqlValue(conn(), "SELECT tableowner FROM pg_tables WHERE tablename='tblrotticket'"),
            "zavusr");
  expectRerunChangesNothing({CheckTable_cpr, CheckTable_tblrotticket},
                            {{"CheckTable_cpr", 2}, {"CheckTable_tblrotticket", 5}});
}

INSTANTIATE_TEST_SUITE_P(Contents, FreshParkingTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

// cpr_item as a database may hold it. Only an empty table is made anew.
struct AccountItemsLayout {
  const char* name;
  const char* setup;
  int result;
  const char* rowsAfter;
  std::string layoutAfter;
};

const AccountItemsLayout kAccountItemsLayouts[] = {
    {"RowsWithoutOk2AreKept",
     "CREATE TABLE cpr_item (id serial NOT NULL, conta integer, valor numeric(10,4));"
     "INSERT INTO cpr_item (conta, valor) VALUES (100, 12.5)",
     0, "1",
     "id integer not null default nextval('cpr_item_id_seq'::regclass), conta integer, "
     "valor numeric(10,4), " + kAmounts + ", ok character(1)"},
    {"EmptyWithoutOk2IsMadeAnew",
     "CREATE TABLE cpr_item (id serial NOT NULL, conta integer, antiga text)", 0, "0",
     kAccountItemsLayout},
    {"EmptyWithOk2IsKept",
     "CREATE TABLE cpr_item (id serial NOT NULL, ok2 character(1), antiga text)", 0, "0",
     "id integer not null default nextval('cpr_item_id_seq'::regclass), ok2 character(1), "
     "antiga text, " + kAmounts + ", ok character(1)"},
    // Its id probe fails as for a missing table; the rows keep it.
    {"RowsWithoutIdAreKeptAndTheStepFails",
     "CREATE TABLE cpr_item (conta integer);"
     "INSERT INTO cpr_item (conta) VALUES (100)",
     1, "1", "conta integer"},
};

void PrintTo(const AccountItemsLayout& layout, std::ostream* os) { *os << layout.name; }

class AccountItemsLayoutTest : public SchemaParkingTablesTest,
                               public ::testing::WithParamInterface<AccountItemsLayout> {};

TEST_P(AccountItemsLayoutTest, OnlyAnEmptyTableIsMadeAnew) {
  start(PgContent::kBaseOnly);
  sql(GetParam().setup);

  EXPECT_EQ(CheckTable_cpr(server_.get()), GetParam().result) << server_->task.ToJson().dump();
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM cpr_item"), GetParam().rowsAfter);
  EXPECT_EQ(layouts({"cpr_item"})["cpr_item"], GetParam().layoutAfter);
  if (GetParam().result != 0) {
    const auto task = server_->task.Copy();
    EXPECT_EQ(task.at("ret"), 40);
    EXPECT_EQ(task.at("func"), "CheckTable_cpr");
    EXPECT_NE(task.at("desc").get<std::string>().find("cpr_item holds rows"), std::string::npos)
        << task.at("desc");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountItemsLayoutTest, ::testing::ValuesIn(kAccountItemsLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program writes the first row of an empty, old cpr_item while the
// step is about to make the table anew: the step waits for that write and
// keeps the table with its row.
TEST_F(SchemaParkingTablesTest, ARowWrittenDuringTheRebuildKeepsTheTable) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE cpr_item (id serial NOT NULL, conta integer)");

  std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb(conn().c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK) << PQerrorMessage(other.get());
  auto run = [&](const char* text) {
    PGresult* r = PQexec(other.get(), text);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    std::string value = ok && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    EXPECT_TRUE(ok) << text << ": " << PQerrorMessage(other.get());
    return value;
  };
  // Not yet committed: the step's count sees an empty table.
  run("BEGIN; INSERT INTO cpr_item (conta) VALUES (100)");

  int result = -1;
  std::thread step([&] { result = CheckTable_cpr(server_.get()); });
  // The step asks for the table for itself and waits behind the write.
  const bool waiting = vantor::test::waitFor([&] {
    return run("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
               "WHERE c.relname = 'cpr_item' AND NOT l.granted") != "0";
  });
  run("COMMIT");
  step.join();
  ASSERT_TRUE(waiting);

  EXPECT_EQ(result, 0) << server_->task.ToJson().dump();
  EXPECT_EQ(sqlValue(conn(), "SELECT string_agg(conta::text, ',') FROM cpr_item"), "100");
  EXPECT_EQ(layouts({"cpr_item"})["cpr_item"],
            "id integer not null default nextval('cpr_item_id_seq'::regclass), conta integer, " +
                kAmounts + ", ok character(1)");
}

// tblrotticket upgraded by halves: the vehicle columns' probe is veic_placa.
struct TicketsLayout {
  const char* name;
  const char* extraColumns;  // beyond the first twelve
  std::string layoutAfter;
};

const TicketsLayout kTicketsLayouts[] = {
    // The fix adds what is missing of its columns.
    {"PrintsWithoutVehicle", ", impressoes INTEGER", kTicketsLayout},
    // The probe passes: the prints column stays missing.
    {"VehicleWithoutPrints", ", veic_placa TEXT", kTicketColumns + ", veic_placa text"},
};

void PrintTo(const TicketsLayout& layout, std::ostream* os) { *os << layout.name; }

class TicketsLayoutTest : public SchemaParkingTablesTest,
                          public ::testing::WithParamInterface<TicketsLayout> {};

TEST_P(TicketsLayoutTest, TheVehicleColumnsFollowTheirProbe) {
  start(PgContent::kBaseOnly);
  sql(std::string("CREATE TABLE tblrotticket (id serial NOT NULL,"
                  " dhentrada timestamp without time zone, dhsaida timestamp without time zone,"
                  " dhliberacao timestamp without time zone, impresso character(20),"
                  " local character(100), tipoentrada integer, tiposaida integer,"
                  " dhstatus timestamp without time zone, valor numeric, id_user_db integer,"
                  " tipo integer") +
      GetParam().extraColumns + ")");

  ASSERT_EQ(CheckTable_tblrotticket(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(layouts({"tblrotticket"})["tblrotticket"], GetParam().layoutAfter);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TicketsLayoutTest, ::testing::ValuesIn(kTicketsLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

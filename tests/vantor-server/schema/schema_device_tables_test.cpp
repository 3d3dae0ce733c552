// The schema steps of the device and location tables against the test
// PostgreSQL: a fresh database, the older devices layout, sequences left
// behind, half-applied later columns, and the failures that stop the steps.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

// Columns are listed in table order, so the loop puts valor2 to valor20, nineteen columns, after
// devcfg. The first value column has no number.
std::string configLayout() {
  std::string out =
      "id integer not null default nextval('devconfig_id_seq'::regclass), devid bigint, "
      "chave text, valor text, sessao text, obs text, seq integer, devcfg text";
  for (int i = 2; i <= 20; ++i) out += ", valor" + std::to_string(i) + " text";
  return out;
}

// Expected column text for each table, compared as a whole string: a change in column order, type,
// default or NOT NULL makes the comparison fail.
const std::map<std::string, std::string> kLayouts = {
    {"devclasses", "id bigint not null, descricao text, obs text"},
    {"devsubclasse", "id bigint not null, classe bigint, descricao text, obs text"},
    {"devtypes",
     "id bigint not null, codigo text, descricao text, subclasse bigint, obs text, "
     "devtype_parent integer"},
    {"devices",
     "id integer not null default nextval('devices_id_seq'::regclass), devtype bigint, "
     "local bigint, parent bigint, description text, devgid text, masterid integer, obs text, "
     "titulo text"},
    {"devconfig", configLayout()},
    {"local",
     "id integer not null default nextval('local_id_seq'::regclass), parent bigint, tipo bigint, "
     "description text, obs text"},
    {"localtipo", "id bigint not null, description text, podeserpai integer"},
};

// These are the keys of kLayouts. The fresh-database test compares the complete maps, so a table
// added to one list has to be added to the other.
const std::vector<std::string> kTables = {"devclasses", "devsubclasse", "devtypes", "devices",
                                          "devconfig",  "local",        "localtipo"};

class SchemaDeviceTablesTest : public vantor::test::SchemaTest {
 protected:
  // The record the step left in the task channel, as "ret/func/line".
  std::string lastRecord() {
    // Fields missing from the record fall back to -1 or to empty text, so an absent record gives
    // "-1//-1" instead of an exception. A failure reads like "40/check_devices/4636".
    const auto task = server_->task.ToJson();
    return std::to_string(task.value("ret", -1)) + "/" + task.value("func", std::string()) + "/" +
           std::to_string(task.value("line", -1));
  }
};

class FreshDeviceTablesTest : public SchemaDeviceTablesTest,
                              public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshDeviceTablesTest, TablesAndSequencesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  // The order matters: check_devices makes the tables, and check_devices_updates then looks for
  // the later columns in them.
  runSteps({check_devices, check_devices_updates});

  EXPECT_EQ(layouts(kTables), kLayouts);
  // relkind is 'r' for a table and 'S' for a sequence, so this one string checks that all ten
  // relations exist, are of the right kind and belong to zavusr.
  EXPECT_EQ(sqlValue(conn(),
                     "SELECT string_agg(c.relname || '=' || c.relkind::text || '/' || "
                     "r.rolname, ',' ORDER BY c.relname) FROM pg_class c "
                     "JOIN pg_roles r ON r.oid = c.relowner WHERE c.relname IN ('devclasses', "
                     "'devsubclasse', 'devtypes', 'devices', 'devconfig', 'local', 'localtipo', "
                     "'devices_id_seq', 'devconfig_id_seq', 'local_id_seq')"),
            "devclasses=r/zavusr,devconfig=r/zavusr,devconfig_id_seq=S/zavusr,devices=r/zavusr,"
            "devices_id_seq=S/zavusr,devsubclasse=r/zavusr,devtypes=r/zavusr,local=r/zavusr,"
            "local_id_seq=S/zavusr,localtipo=r/zavusr");
  // The reference tables have their named keys; the others none.
  EXPECT_EQ(sqlValue(conn(),
                     "SELECT string_agg(tablename || ':' || indexname, ',' ORDER BY tablename) "
                     "FROM pg_indexes WHERE tablename IN ('devclasses', 'devsubclasse', "
                     "'devtypes', 'devices', 'devconfig', 'local', 'localtipo')"),
            "devclasses:devclasses_pk_id,devsubclasse:devsubclasse_pk_id,"
            "devtypes:devtypes_pkey_id,localtipo:id");
  // Each entry reads start/minimum/maximum/increment/cache. The locations sequence differs from
  // the other two in its start of 11, while its minimum stays 1.
  EXPECT_EQ(sqlValue(conn(),
                     "SELECT string_agg(sequencename || ':' || start_value || '/' || min_value || "
                     "'/' || max_value || '/' || increment_by || '/' || cache_size, ',' ORDER BY "
                     "sequencename) FROM pg_sequences WHERE sequencename IN ('devices_id_seq', "
                     "'devconfig_id_seq', 'local_id_seq')"),
            "devconfig_id_seq:1/1/9223372036854775807/1/1,"
            "devices_id_seq:1/1/9223372036854775807/1/1,"
            "local_id_seq:11/1/9223372036854775807/1/1");
  // U+FFFD reaches the database as '?'.
  EXPECT_EQ(sqlValue(conn(), "SELECT col_description('public.local'::regclass, 5)"),
            "texto livre para informa??es importantes");

  expectRerunChangesNothing({check_devices, check_devices_updates}, {});

  // Ids 1 to 10 of locations are never handed out.
  EXPECT_EQ(sqlValue(conn(), "INSERT INTO local (description) VALUES ('Portaria') RETURNING id"),
            "11");
}

// Runs the test once on the base content and once on the template content; both have to end with
// the same layouts.
INSTANTIATE_TEST_SUITE_P(Contents, FreshDeviceTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

TEST_F(SchemaDeviceTablesTest, OlderDevicesLayoutIsReplacedWithWhatDependsOnIt) {
  start(PgContent::kBaseOnly);
  // The table has the four columns devsn, modstr, company and model together, which is how the
  // step recognises the older layout. PostgreSQL refuses a plain DROP TABLE while a view depends
  // on the table, so the view tests that the drop takes its dependents along.
  sql("CREATE TABLE devices (id serial, devsn text, modstr text, company text, model text);"
      "INSERT INTO devices (devsn) VALUES ('antigo');"
      "CREATE VIEW devices_antigos AS SELECT devsn FROM devices");

  ASSERT_EQ(check_devices(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(layouts({"devices"}).at("devices"), kLayouts.at("devices"));
  // The old row is not carried over: the replacement starts empty.
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM devices"), "0");
  EXPECT_FALSE(hasRelation("devices_antigos"));
}

TEST_F(SchemaDeviceTablesTest, DevicesWithoutOneOfTheOldColumnsIsLeftAsItIs) {
  start(PgContent::kBaseOnly);
  // The same table as in the test above but without model. That one missing column is enough for
  // the step to keep the table and its row.
  sql("CREATE TABLE devices (id serial, devsn text, modstr text, company text);"
      "INSERT INTO devices (devsn) VALUES ('mantido')");

  ASSERT_EQ(check_devices(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(sqlValue(conn(), "SELECT devsn FROM devices"), "mantido");
  // The kept table is not completed either: the step returns 0 although devtype is missing.
  EXPECT_EQ(columnNames("devices").count("devtype"), 0u);
}

TEST_F(SchemaDeviceTablesTest, ASequenceLeftBehindKeepsCounting) {
  start(PgContent::kBaseOnly);
  // setval marks 41 as already used, so the next id is 42. A step that made the sequence again
  // would hand out 1.
  sql("CREATE SEQUENCE devices_id_seq; SELECT setval('devices_id_seq', 41);"
      // A locations table without its types: the types stay missing.
      "CREATE TABLE local (id serial, description text)");
  // The journal starts after the setup, so an empty one means that the step itself wrote no status
  // record.
  StatusJournal journal(*server_);

  ASSERT_EQ(check_devices(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_EQ(sqlValue(conn(), "INSERT INTO devices (titulo) VALUES ('novo') RETURNING id"), "42");
  // The types table is tied to the making of local: with local already present, its absence goes
  // unrepaired and unreported.
  EXPECT_FALSE(hasRelation("localtipo"));
}

// A fix that fails stops the step with its failure record (a fixed "line"
// per failure) and the database's reason.
struct DeviceFailure {
  // Becomes part of the test name, so it has to be unique and limited to letters and digits.
  const char* name;
  const char* setup;
  // The number expected in the "line" field of the record. It is what tells one failing fix from
  // another.
  int line;
};

// Each case puts a single obstacle in the way, so the recorded number shows which fix met it. Most
// use a view or a table that occupies a needed name; the last has localtipo present without local,
// and the step fails on making the types again.
const DeviceFailure kDeviceFailures[] = {
    {"ClassesOfAnotherKind", "CREATE VIEW devclasses AS SELECT 1 AS classe", 4636},
    // A relation of the sequence's name that is no sequence is not taken
    // for one.
    {"TableNamedLikeTheDevicesSequence", "CREATE TABLE devices_id_seq (x integer)", 4680},
    {"DevicesOfAnotherKind", "CREATE VIEW devices AS SELECT 1 AS numero", 4712},
    {"TableNamedLikeTheConfigSequence", "CREATE TABLE devconfig_id_seq (x integer)", 4739},
    {"ConfigOfAnotherKind", "CREATE VIEW devconfig AS SELECT 1 AS numero", 4770},
    {"SubclassesOfAnotherKind", "CREATE VIEW devsubclasse AS SELECT 1 AS numero", 4801},
    {"TypesOfAnotherKind", "CREATE VIEW devtypes AS SELECT 1 AS numero", 4833},
    {"TableNamedLikeTheLocationSequence", "CREATE TABLE local_id_seq (x integer)", 4860},
    {"LocationsOfAnotherKind", "CREATE VIEW local AS SELECT 1 AS numero", 4890},
    {"LocationTypesWithoutLocations", "CREATE TABLE localtipo (id bigint)", 4917},
};

class DeviceFailureTest : public SchemaDeviceTablesTest,
                          public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, StopsTheStepWithItsRecord) {
  start(PgContent::kBaseOnly);
  sql(GetParam().setup);
  // A recorded failure returns 1, while the code 40 goes into the record. The failed drop tested
  // below returns 40 itself.
  EXPECT_EQ(check_devices(server_.get()), 1);
  EXPECT_EQ(lastRecord(), "40/check_devices/" + std::to_string(GetParam().line));
  // The text comes from the database, so the test asks that there is one and leaves the wording
  // open.
  EXPECT_NE(server_->task.ToJson().value("desc", std::string()), "");
}

INSTANTIATE_TEST_SUITE_P(Failures, DeviceFailureTest, ::testing::ValuesIn(kDeviceFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaDeviceTablesTest, FailedDropOfTheOldDevicesReturns40WithoutRecord) {
  start(PgContent::kBaseOnly);
  // The table has the complete older layout, so the step tries to drop it. The event trigger
  // raises an error at the start of any DROP TABLE in this database, which makes that drop fail.
  sql("CREATE TABLE devices (id serial, devsn text, modstr text, company text, model text);"
      "CREATE FUNCTION no_drops() RETURNS event_trigger LANGUAGE plpgsql AS"
      " $$ BEGIN RAISE EXCEPTION 'drops refused'; END $$;"
      "CREATE EVENT TRIGGER no_drops ON ddl_command_start WHEN TAG IN ('DROP TABLE')"
      " EXECUTE FUNCTION no_drops()");
  StatusJournal journal(*server_);

  // This path hands the code 40 straight to the caller and writes nothing to the status channels,
  // so a caller that tests for 1 alone would miss it.
  EXPECT_EQ(check_devices(server_.get()), 40);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_TRUE(hasRelation("devices"));
  // devconfig is made after devices, so its absence shows that the step stopped at the failed
  // drop.
  EXPECT_FALSE(hasRelation("devconfig"));
}

TEST_F(SchemaDeviceTablesTest, LaterColumnsCompleteAHalfAppliedConfigTable) {
  start(PgContent::kBaseOnly);
  // valor7 is already there and holds a value, while devcfg and the other numbered columns are
  // missing. Adding valor7 again without a check would be an error in PostgreSQL.
  sql("CREATE TABLE devconfig (id serial, devid bigint, chave text, valor text, sessao text,"
      " obs text, seq integer, valor7 TEXT);"
      "CREATE TABLE devtypes (id bigint NOT NULL PRIMARY KEY, codigo text);"
      "INSERT INTO devconfig (chave, valor7) VALUES ('porta', 'sete')");

  ASSERT_EQ(check_devices_updates(server_.get()), 0) << server_->task.ToJson().dump();
  const auto names = columnNames("devconfig");
  EXPECT_EQ(names.count("devcfg"), 1u);
  // The loop covers valor2 to valor20, including the valor7 that was there; the streamed number
  // names the missing column on failure.
  for (int i = 2; i <= 20; ++i) EXPECT_EQ(names.count("valor" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(sqlValue(conn(), "SELECT chave || '/' || valor7 FROM devconfig"), "porta/sete");
  EXPECT_EQ(columnNames("devtypes").count("devtype_parent"), 1u);
}

// Adding the parent type to devtypes once ended the process; it is a failed
// fix like any other now, and the chain stops there.
TEST_F(SchemaDeviceTablesTest, FailedParentTypeColumnIsReportedNotFatal) {
  start(PgContent::kBaseOnly);
  // PostgreSQL cannot add a column to a view, so the fix for devtype_parent fails with an error
  // that names devtypes.
  sql("CREATE VIEW devtypes AS SELECT 1 AS id");
  LogCapture log;

  EXPECT_EQ(check_devices_updates(server_.get()), 1);
  // The prefix "40/check_devices_updates/" is 25 characters long; cutting there leaves the line
  // number out of the comparison.
  EXPECT_EQ(lastRecord().substr(0, 25), "40/check_devices_updates/");
  EXPECT_NE(server_->task.ToJson().value("desc", std::string()).find("devtypes"),
            std::string::npos)
      << server_->task.ToJson().dump();
  // This failure is written to the log as well as to the task record, at error level.
  EXPECT_TRUE(log.contains("ERRO ALTERANDO A TABELA devtypes: ", spdlog::level::err));
}

}  // namespace

/*
 * Prepares a database and server for schema steps, runs the steps and reads the resulting tables,
 * columns and indexes from the PostgreSQL catalogues. A test calls start first, since the other
 * methods need the database or server it creates, then runSteps, then the catalogue reads.
 * expectRerunChangesNothing belongs after a successful run, because it compares the database with
 * its state on entry.
 */
#include "vantor-server/support/schema_test_support.h"

#include "vantor-server/support/server_test_support.h"

namespace vantor::test {

namespace {

// {"a", "b"} becomes 'a','b'. Names are not escaped, so they must hold no single quote, and an
// empty list would leave IN (), which PostgreSQL rejects.
std::string inList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "'" : ",'") + name + "'";
  return out;
}

const char* contentName(PgContent content) {
  switch (content) {
    case PgContent::kBaseOnly: return "BaseOnly";
    case PgContent::kTemplate: return "Template";
    case PgContent::kTemplateUtf8: return "TemplateUtf8";
  }
  return "?";
}

}  // namespace

std::string contentTestName(const ::testing::TestParamInfo<PgContent>& info) {
  return contentName(info.param);
}

void PrintTo(PgContent content, std::ostream* os) { *os << contentName(content); }

// The assertion leaves only this method, so after a failure the calling test goes on with server_
// still empty. server_ is declared after db_ and is therefore destroyed before it.
void SchemaTest::start(PgContent content) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  db_ = std::make_unique<PgDatabase>("schema", content);
  ASSERT_TRUE(db_->ok());
  resetServerSettings(info->name(), db_->conn());
  server_ = std::make_unique<cVantorServer>(29);
}

void SchemaTest::sql(const std::string& text) {
  auto r = runSql(conn(), text);
  ASSERT_TRUE(r.ok) << text << ": " << r.error;
}

std::vector<std::string> SchemaTest::columns(const std::string& table, bool withLength) {
  // Joining text with NULL gives NULL in SQL, so a type without a length falls to the empty text:
  // "integer" stays bare while a bounded one becomes "character(20)".
  const std::string length =
      withLength ? " || coalesce('(' || character_maximum_length || ')', '')" : "";
  auto rows = runSql(conn(),
                     "SELECT column_name || ' ' || data_type" + length +
                         " FROM information_schema.columns "
                         "WHERE table_schema='public' AND table_name='" + table +
                         "' ORDER BY ordinal_position");
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) out.push_back(rows.at(i, 0));
  return out;
}

std::set<std::string> SchemaTest::columnNames(const std::string& table) {
  std::set<std::string> out;
  // Cuts at the first space, as the type may contain more: "nome character varying" gives "nome".
  for (const std::string& c : columns(table)) out.insert(c.substr(0, c.find(' ')));
  return out;
}

std::map<std::string, std::string> SchemaTest::layouts(const std::vector<std::string>& tables) {
  // Positive attnum leaves out system columns, and attisdropped those that were dropped but still
  // have a catalogue row. The LEFT JOIN keeps columns that have no default.
  auto rows = runSql(
      conn(),
      "SELECT c.relname, string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod)"
      " || CASE WHEN a.attnotnull THEN ' not null' ELSE '' END"
      " || coalesce(' default ' || pg_get_expr(d.adbin, d.adrelid), ''), ', ' ORDER BY a.attnum)"
      " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
      " JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public'"
      " LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
      " WHERE c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped AND c.relname IN (" +
          inList(tables) + ") GROUP BY c.relname");
  EXPECT_TRUE(rows.ok) << rows.error;
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) out[rows.at(i, 0)] = rows.at(i, 1);
  return out;
}

bool SchemaTest::hasRelation(const std::string& name) {
  // pg_class also lists indexes, sequences and views, in every schema; a name found in two schemas
  // counts 2 and gives false.
  return sqlValue(conn(), "SELECT count(*) FROM pg_class WHERE relname='" + name + "'") == "1";
}

std::string SchemaTest::indexes(const std::string& table) {
  return sqlValue(conn(), "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                          "WHERE tablename='" + table + "'");
}

void SchemaTest::runSteps(const std::vector<SchemaStepFunction>& steps) {
  // Stops at the first step that does not return 0, as later steps may build on it.
  for (size_t i = 0; i < steps.size(); ++i)
    ASSERT_EQ(steps[i](server_.get()), 0) << "step " << i << ": " << server_->task.ToJson().dump();
}

void SchemaTest::expectRerunChangesNothing(const std::vector<SchemaStepFunction>& steps,
                                           const std::map<std::string, size_t>& progress) {
  const std::string before = dumpDatabase(conn());
  ASSERT_FALSE(before.empty());
  // Attached only now, so records of the first run are not counted.
  StatusJournal journal(*server_);
  runSteps(steps);
  EXPECT_EQ(dumpDatabase(conn()), before);
  std::map<std::string, size_t> records;
  for (const StatusWrite& w : journal.writes()) {
    if (w.channel != "task") continue;
    EXPECT_EQ(w.ret(), 3) << w.func() << " " << w.desc();
    EXPECT_EQ(w.desc(), "Sinc. Check table " + std::to_string(w.line())) << w.func();
    ++records[w.func()];
  }
  // A step that wrote no task record has no entry here, so `progress` must leave it out rather
  // than list it with 0.
  EXPECT_EQ(records, progress);
}

}  // namespace vantor::test

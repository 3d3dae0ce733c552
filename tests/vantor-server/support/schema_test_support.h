#pragma once
// The fixture of the schema steps' tests: a test database of its own, a
// server object on it, and catalogue reads of what the steps made.
//
// Each catalogue read opens a connection of its own (TLS, a tenth of a second
// or more on a loaded machine): read many tables in one call where a test
// looks at several.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "vantor-server/server/vantor_server.h"

namespace vantor::test {

// A free schema step, as the chain calls it.
using SchemaStepFunction = int (*)(cVantorServer*);

// Test names of the two database contents the steps start from, and the
// same for gtest's printing of the parameter.
std::string contentTestName(const ::testing::TestParamInfo<PgContent>& info);
void PrintTo(PgContent content, std::ostream* os);

class SchemaTest : public ::testing::Test {
 protected:
  // A database with `content` and a server (client 29) whose settings point
  // at it.
  void start(PgContent content);

  const std::string& conn() const { return db_->conn(); }
  // Runs `text` on the test database; fails the test when it fails.
  void sql(const std::string& text);
  // The first cell of a query ("" for NULL); fails the test when it fails.
  std::string value(const std::string& query) { return sqlValue(conn(), query); }

  // "column type" of each column of `table`, in table order (the types as
  // information_schema names them: "character varying", "integer"; with
  // `withLength`, a bounded text type with its length: "character(20)").
  std::vector<std::string> columns(const std::string& table, bool withLength = false);
  // The names of the columns of `table`.
  std::set<std::string> columnNames(const std::string& table);
  // Per table, its columns in table order as "name type[ not null][ default
  // expr]", with the types as written ("character(50)", "numeric(10,4)"),
  // joined with ", ". A missing table has no entry.
  std::map<std::string, std::string> layouts(const std::vector<std::string>& tables);
  bool hasRelation(const std::string& name);
  // The index names of `table`, sorted, joined with ','.
  std::string indexes(const std::string& table);

  // Runs `steps` in order; each must return 0.
  void runSteps(const std::vector<SchemaStepFunction>& steps);
  // Runs `steps` again over the database they brought up: pg_dump (schema
  // and data) stays as it was, and the task channel gets only progress
  // records (ret 3, desc "Sinc. Check table <own line>"), as many per step
  // as `progress` says.
  void expectRerunChangesNothing(const std::vector<SchemaStepFunction>& steps,
                                 const std::map<std::string, size_t>& progress);

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<cVantorServer> server_;
};

}  // namespace vantor::test

// The statements the task runner runs: the index set's and the reindex of
// one table, compared as text; anything more, less or else is not one.
#include <gtest/gtest.h>

#include <string>

#include "vantor-server/tasks/index_definitions.h"
#include "vantor-server/tasks/task_commands.h"

namespace {

using vantor::indexes::IndexDefinitionTable;
using vantor::indexes::kIndexDefinitionCount;

TEST(TaskCommands, TheIndexSetAndTheReindexJobsStatementsAreTheServers) {
  for (int n = 0; n < kIndexDefinitionCount; ++n)
    EXPECT_TRUE(TASK_IsServerStatement(IndexDefinitionTable[n].statement)) << n;
  for (const char* table : {"tblmidias", "Mais Uma", "a\"b", "\"", "x; DROP TABLE y; --", "é"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(TASK_IsServerStatement(TASK_ReindexStatement(table)));
  }
  EXPECT_EQ(TASK_ReindexStatement("a\"b"), "reindex table \"a\"\"b\";");
}

TEST(TaskCommands, AnyOtherTextIsNot) {
  const std::string index = IndexDefinitionTable[0].statement;
  const char* const others[] = {
      "",
      "SELECT 1",
      "reindex table tblmidias",            // no end
      "reindex table ;",                     // no name
      "reindex table \"\";",                 // an empty name
      "REINDEX TABLE tblmidias;",            // not as the job writes it
      "reindex table  tblmidias;",
      "reindex table public.tblmidias;",     // a schema: another table
      "reindex table 1tabela;",
      "reindex table tblmidias; DROP TABLE tblusuarios;",
      "reindex table \"a\"; DROP TABLE tblusuarios; \"\";",
      "reindex table \"a\"\";",              // the quote not closed
      "reindex table \"a\" ;",
      "reindex table tblmidias;\n",
      "reindex database vantor;",
  };
  for (const char* text : others) EXPECT_FALSE(TASK_IsServerStatement(text)) << text;
  EXPECT_FALSE(TASK_IsServerStatement(index + " DROP TABLE tblusuarios;"));
  EXPECT_FALSE(TASK_IsServerStatement(" " + index));
  EXPECT_FALSE(TASK_IsServerStatement(index.substr(0, index.size() - 1)));
  EXPECT_TRUE(TASK_IsServerStatement("reindex table tblmidias;"));  // as earlier builds wrote it
}

}  // namespace

#pragma once
// The indexes this build expects on the large tables of a client's database,
// as the index check (index_check.cpp) looks them up and queues the missing
// ones. Every one is a btree; the rows marked "hash" as their former method
// were hash indexes in earlier builds, which the check drops.
namespace vantor::indexes {

struct IndexDefinition {
  const char* table;         // the table that carries the index
  const char* index;         // its name
  const char* method;        // the access method it must have
  const char* formerMethod;  // its access method in earlier builds (not read)
  // Makes it without holding writes to the table off; always on the row's
  // own table.
  const char* statement;
  int flag;  // 1 in every row (not read)
};

inline constexpr int kIndexDefinitionCount = 155;

// kIndexDefinitionCount definitions and an end row whose fields are null
// (flag 1). The check stops at the first row without a statement.
extern const IndexDefinition IndexDefinitionTable[kIndexDefinitionCount + 1];

}  // namespace vantor::indexes

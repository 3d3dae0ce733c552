#pragma once
// The SQL the server hands to its own task runner, and the one test the
// runner runs an SQL task by.
//
// The server queues two kinds of statement: the index set's CREATE INDEX
// texts (the index check, index_definitions.h) and the reindex of one table
// (the console's reindex job). tbltasks belongs to zavusr, so every program
// of the suite may write rows there; a row's command runs only when it is,
// as text, one of those statements, so a row another program wrote (or
// changed) can at most ask for work the server does anyway. It takes no key,
// file or column, so every server of one database tells the rows apart
// alike.
#include <string>
#include <string_view>

// "reindex table <table>;", the table as a quoted identifier (a double quote
// in the name doubled), as the reindex job queues it.
std::string TASK_ReindexStatement(std::string_view table);

// Whether `command` (the plain text, as it would run) is one of the server's
// statements: an entry of the index set as the index check queues it, or the
// reindex of one table, named as TASK_ReindexStatement names it or by a plain
// name (letters, digits and '_', as earlier builds wrote it), with nothing
// else in the text.
bool TASK_IsServerStatement(std::string_view command);

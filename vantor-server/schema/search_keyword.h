#pragma once
// The search keyword that the keyword triggers of the users and media tables
// keep in each row's `chave`, written once as SQL for both.
#include <span>
#include <string>

// The keyword of a row as an SQL expression: the `columns` in their order,
// each null one as one blank, joined by one blank, in lower case, without
// the blanks at both ends, without accents (the database function
// sem_acentos). `row` prefixes every column: "" in an UPDATE of the table,
// "NEW." in the trigger function, so that the back-fill and the trigger
// share one text and never disagree.
std::string SearchKeywordSql(std::span<const char* const> columns, const std::string& row);

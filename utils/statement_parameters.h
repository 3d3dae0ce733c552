#pragma once
// A write statement built with its values written into the text, turned into
// the same statement with those values as parameters: one text for every set
// of values, so the connection parses and plans it once (a prepared
// statement) instead of at every row.
#include <string>
#include <string_view>
#include <vector>

namespace vantor::db {

struct ParameterisedStatement {
  std::string text;                 // the statement with $1, $2, ... in place of its values
  std::vector<std::string> values;  // the values, in order, as the server reads text
};

// For one INSERT, UPDATE or DELETE statement: each standard string literal
// ('...', a doubled quote inside) and each unsigned numeric constant becomes
// the next parameter; names, keywords, operators and casts stay as they are,
// and a trailing semicolon is dropped. The server gives each parameter the
// type the literal would have taken from its place (the column it is
// written to or compared with).
//
// False (and `out` left as it was) for a text it does not take apart safely:
// more than one statement, a comment, an escape, dollar-quoted or Unicode
// string, a parameter already in it, a literal written after a type name
// (`interval '1 day'`), a number inside a name, or an ORDER BY or GROUP BY
// (where a number is a column's position). Such a text is sent as it is.
bool ParameteriseStatement(std::string_view sql, ParameterisedStatement& out);

}  // namespace vantor::db

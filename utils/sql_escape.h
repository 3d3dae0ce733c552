#pragma once
// Text from outside the program made safe for a statement: an escaped SQL
// string literal or a quoted identifier, made by libpq on the live connection
// so that the escaping follows the session's own rules (encoding,
// standard_conforming_strings).
//
// Texts are UTF-8 as in memory and as the session speaks, so libpq steps over
// each multi-byte character whole.
#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace vantor::sql {

// `text` as a string literal, quotes included ('it''s', or E'a\\b' when it
// holds a backslash). False, with a reason in `error`, when there is no
// connection or the text holds a zero byte (which no literal can carry).
bool EscapeLiteral(PGconn* conn, std::string_view text, std::string& out, std::string* error);

// `text` as a quoted identifier ("My Table"). Same failures.
bool EscapeIdentifier(PGconn* conn, std::string_view text, std::string& out, std::string* error);

}  // namespace vantor::sql

#pragma once
// What a failed statement's SQLSTATE says about it.
//
// The program tells outcomes apart by the five-character SQLSTATE that
// PostgreSQL attaches to an error (cBD::LastSqlState), never by the text of
// the message, which depends on the server's language and version. Each
// predicate below names one class of outcome and lists its codes in
// sql_state.cpp; a new class of outcome gets its own predicate there.
#include <string_view>

namespace vantor::db {

// The object a statement creates is already there: a relation (table,
// index, view, sequence: 42P07), another named object (42710) or a column
// (42701).
bool IsAlreadyExists(std::string_view sqlState);

// A relation of the name a statement creates is already there (42P07): a
// table, index, view or sequence, whatever its kind.
bool IsRelationAlreadyExists(std::string_view sqlState);

// The table (or other relation) a statement names is not there (42P01),
// whatever the server's language says of it.
bool IsUndefinedTable(std::string_view sqlState);

// The object a statement names is not there: a relation (42P01), a column
// (42703), another named object (42704) or a function of those argument
// types (42883). A database or role that is not there is no member: the
// connection fails for it, not the statement.
bool IsDoesNotExist(std::string_view sqlState);

// A text the statement carries cannot be stored or read in the database's
// encoding: a character it has no equivalent for (22P05, as '€' for a LATIN1
// database) or bytes that are no character at all (22021). The statement
// failed for its content, not for the database.
bool IsEncodingError(std::string_view sqlState);

// The statement was refused for a value it carries (class 22, data
// exception): a text longer than its column, a number out of range, a date
// that is not one. Sending it again fails the same way.
bool IsDataException(std::string_view sqlState);

}  // namespace vantor::db
